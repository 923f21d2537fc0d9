#include "redact.h"

#include "ascii.h"
#include "url_target.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>

namespace wkgate {
namespace {

constexpr std::string_view kHidden = "***";
// A path segment this long is an identifier or a token rather than a word.
constexpr std::size_t kLongSegment = 16;
constexpr std::size_t kShownStart = 4;
// A secret shorter than this is hidden only where it stands whole: "ab" would otherwise rewrite
// ordinary words.
constexpr std::size_t kShortestAnywhere = 8;
// A parameter's value shorter than this is hidden only as the parameter, "sig=***".
constexpr std::size_t kShortestHidden = 4;
// The rule of a stretch where several secrets' matches overlap.
constexpr std::size_t kMergedStretch = static_cast<std::size_t>(-1);

// What the name of a parameter that holds a secret contains, whatever its case:
// "client_secret", "X-Amz-Signature", "api-key", "private_token", "pwd", "id_jwt".
constexpr std::array<std::string_view, 14> kSecretWords = {
    "sig",  "secret", "token", "key",    "pass",    "pwd",  "auth",
    "cred", "code",   "jwt",   "bearer", "session", "hmac", "sas"};

// Where a value ends in any text: a separator of parameters, a blank, or what no URL holds
// unencoded (quotes and angle brackets around a URL in prose or JSON).
constexpr std::string_view kValueEnds = "&;#?\"'<>`";

bool EndsValue(char c) {
    return wknet::IsBlankOrControl(c) || kValueEnds.find(c) != std::string_view::npos;
}

std::string PercentDecoded(std::string_view text, bool plusIsSpace = false) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && wknet::HexValue(text[i + 1]) >= 0 &&
            wknet::HexValue(text[i + 2]) >= 0) {
            out +=
                static_cast<char>(wknet::HexValue(text[i + 1]) * 16 + wknet::HexValue(text[i + 2]));
            i += 2;
        } else {
            out += plusIsSpace && text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// Every byte but the unreserved ones as %XX, as a client that encodes a value whole writes it.
std::string PercentEncodedWhole(std::string_view text, bool upper) {
    std::string out;
    for (const char c : text) {
        if (wknet::IsAsciiAlnum(c) || std::string_view("-._~").find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += wknet::HexDigit(static_cast<unsigned char>(c) >> 4, upper);
            out += wknet::HexDigit(static_cast<unsigned char>(c), upper);
        }
    }
    return out;
}

std::string JsonEscaped(std::string_view text, bool asciiOnly = false) {
    const std::string quoted =
        nlohmann::json(std::string(text))
            .dump(-1, ' ', asciiOnly, nlohmann::json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

std::string Base64(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j)
            group = group << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        for (std::size_t j = 0; j < 4; ++j)
            out += j <= n ? kDigits[(group >> (18 - 6 * j)) & 0x3F] : '=';
    }
    return out;
}

// Where the "//" of "scheme://" (or a Windows-style "scheme:\\") ends, from `from` on.
std::size_t AuthorityStart(std::string_view text, std::size_t from) {
    for (std::size_t i = text.find(':', from); i != std::string_view::npos;
         i = text.find(':', i + 1))
        if (i + 2 < text.size() && ((text[i + 1] == '/' && text[i + 2] == '/') ||
                                    (text[i + 1] == '\\' && text[i + 2] == '\\')))
            return i + 3;
    return std::string_view::npos;
}

std::size_t AuthorityEnd(std::string_view text, std::size_t start) {
    std::size_t end = start;
    while (end < text.size() && !wknet::IsBlankOrControl(text[end]) &&
           std::string_view("/\\?#\"'<>`").find(text[end]) == std::string_view::npos)
        ++end;
    return end;
}

} // namespace

bool IsSecretParameter(std::string_view name) {
    const std::string decoded = wknet::AsciiLower(PercentDecoded(name));
    return std::any_of(kSecretWords.begin(), kSecretWords.end(), [&](std::string_view word) {
        return decoded.find(word) != std::string::npos;
    });
}

// The patterns in a trie with failure links; each node knows the rule that ends there and the
// next node on its failure chain where another one ends.
class Redactor::Automaton {
public:
    explicit Automaton(const std::vector<Rule>& rules) {
        FNodes.emplace_back();
        for (std::size_t r = 0; r < rules.size(); ++r) {
            int node = 0;
            for (const char c : rules[r].secret) {
                int next = Child(node, static_cast<unsigned char>(c));
                if (next < 0) {
                    next = static_cast<int>(FNodes.size());
                    FNodes.emplace_back();
                    FNodes.back().depth = FNodes[static_cast<std::size_t>(node)].depth + 1;
                    FNodes[static_cast<std::size_t>(node)].children.emplace_back(
                        static_cast<unsigned char>(c), next);
                    if (node == 0)
                        FRoot[static_cast<unsigned char>(c)] = next;
                }
                node = next;
            }
            Node& end = FNodes[static_cast<std::size_t>(node)];
            // The same bytes twice (one secret in two places): the first rule speaks.
            if (end.rule < 0)
                end.rule = static_cast<int>(r);
        }
        std::deque<int> queue;
        for (const auto& edge : FNodes[0].children)
            queue.push_back(edge.second);
        while (!queue.empty()) {
            const int node = queue.front();
            queue.pop_front();
            for (const auto& [c, child] : FNodes[static_cast<std::size_t>(node)].children) {
                int fail = FNodes[static_cast<std::size_t>(node)].fail;
                int target = Step(fail, c);
                Node& n = FNodes[static_cast<std::size_t>(child)];
                n.fail = target == child ? 0 : target;
                const Node& f = FNodes[static_cast<std::size_t>(n.fail)];
                n.dictionary = f.rule >= 0 ? n.fail : f.dictionary;
                queue.push_back(child);
            }
        }
    }

    // Calls `found(end, length, rule)` for each pattern that ends at each position; stops when
    // it returns true.
    template <typename Found> void Scan(std::string_view text, Found found) const {
        int state = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            state = Step(state, static_cast<unsigned char>(text[i]));
            const Node& here = FNodes[static_cast<std::size_t>(state)];
            for (int n = here.rule >= 0 ? state : here.dictionary; n > 0;
                 n = FNodes[static_cast<std::size_t>(n)].dictionary) {
                const Node& hit = FNodes[static_cast<std::size_t>(n)];
                if (found(i + 1, static_cast<std::size_t>(hit.depth),
                          static_cast<std::size_t>(hit.rule)))
                    return;
            }
        }
    }

private:
    struct Node {
        std::vector<std::pair<unsigned char, int>> children;
        int fail = 0;
        int dictionary = -1;
        int rule = -1;
        int depth = 0;
    };

    int Child(int node, unsigned char c) const {
        if (node == 0)
            return FRoot[c];
        for (const auto& [edge, child] : FNodes[static_cast<std::size_t>(node)].children)
            if (edge == c)
                return child;
        return -1;
    }
    int Step(int state, unsigned char c) const {
        for (;;) {
            const int next = Child(state, c);
            if (next >= 0)
                return next;
            if (state == 0)
                return 0;
            state = FNodes[static_cast<std::size_t>(state)].fail;
        }
    }

    std::vector<Node> FNodes;
    std::array<int, 256> FRoot = [] {
        std::array<int, 256> root{};
        root.fill(-1);
        return root;
    }();
};

Redactor::Redactor() = default;
Redactor::~Redactor() = default;
Redactor::Redactor(Redactor&&) noexcept = default;
Redactor& Redactor::operator=(Redactor&&) noexcept = default;

void Redactor::Hide(std::string_view secret, std::string_view shown, bool held) {
    if (secret.empty())
        return;
    const std::string decoded = PercentDecoded(secret);
    std::vector<std::string> forms = {std::string(secret),
                                      decoded,
                                      PercentDecoded(secret, true),
                                      wknet::PercentEncodeNonAscii(secret),
                                      wknet::PercentEncodeNonAscii(secret, true),
                                      PercentEncodedWhole(decoded, true),
                                      PercentEncodedWhole(decoded, false),
                                      JsonEscaped(secret),
                                      JsonEscaped(decoded),
                                      JsonEscaped(decoded, true)};
    for (const std::string& form : {JsonEscaped(secret), JsonEscaped(decoded)}) {
        std::string slashes;
        for (const char c : form)
            slashes += c == '/' ? std::string("\\/") : std::string(1, c);
        forms.push_back(std::move(slashes));
    }
    std::sort(forms.begin(), forms.end());
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    for (std::string& form : forms)
        if (!form.empty())
            FRules.push_back({std::move(form), std::string(shown), held});
    FAutomaton.reset();
}

void Redactor::AddSource(std::string_view text, bool webhook) {
    HideUserInfo(text);
    // A URL pasted without its scheme may still start with its user and password.
    if (webhook && AuthorityStart(text, 0) == std::string_view::npos)
        HideUserInfoAt(text, 0);
    HideParameters(text);
    if (webhook)
        HidePathIdentifiers(text);
}

void Redactor::HideUserInfo(std::string_view text) {
    for (std::size_t start = AuthorityStart(text, 0); start != std::string_view::npos;
         start = AuthorityStart(text, start))
        HideUserInfoAt(text, start);
}

void Redactor::HideUserInfoAt(std::string_view text, std::size_t start) {
    const std::size_t end = AuthorityEnd(text, start);
    const std::string_view authority = text.substr(start, end - start);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return;
    const std::string_view userInfo = authority.substr(0, at);
    const std::size_t colon = userInfo.find(':');
    const std::string_view user = userInfo.substr(0, colon);
    const std::string_view password =
        colon == std::string_view::npos ? std::string_view{} : userInfo.substr(colon + 1);
    Hide(userInfo, kHidden);
    Hide(user, kHidden);
    Hide(password, kHidden);
    // As Basic authentication carries them (a proxy's, in a CONNECT request), with and
    // without its padding.
    for (const std::string& pair :
         {PercentDecoded(user) + ":" + PercentDecoded(password), std::string(userInfo)}) {
        const std::string basic = Base64(pair);
        Hide(basic, kHidden);
        Hide(basic.substr(0, basic.find('=')), kHidden);
    }
}

void Redactor::HideParameters(std::string_view text) {
    // A name runs from a separator to its '=' as a URL parser reads it: spaces belong to it (a
    // parser that allows them keeps "x sig" whole), a control character or another separator
    // ends it. Of the names that end at one '=' the longest, from the earliest '?', holds every
    // shorter one's words, so each '=' is judged once and the scan is one pass.
    const auto endsName = [](char c) { return c != ' ' && wknet::IsBlankOrControl(c); };
    const auto endsWhole = [&](char c) { return endsName(c) || c == '&' || c == ';' || c == '#'; };
    // The ends below only move forward, so each is searched for once over the whole text.
    std::size_t shortEnd = 0;
    std::size_t wholeEnd = 0;
    std::size_t hiddenWholeEnd = std::string_view::npos;
    std::size_t name = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '&' || c == ';' || c == '#') {
            name = i + 1;
        } else if (c == '?') {
            if (name == std::string_view::npos)
                name = i + 1;
        } else if (endsName(c)) {
            name = std::string_view::npos;
        } else if (c == '=') {
            const bool secret = name != std::string_view::npos && i > name &&
                                IsSecretParameter(text.substr(name, i - name));
            const std::string_view named =
                secret ? text.substr(name, i - name) : std::string_view();
            name = std::string_view::npos;
            if (!secret)
                continue;
            const std::size_t begin = i + 1;
            if (shortEnd < begin)
                for (shortEnd = begin; shortEnd < text.size() && !EndsValue(text[shortEnd]);)
                    ++shortEnd;
            const auto hideValue = [&](std::string_view value) {
                if (value.empty() || PercentDecoded(value).size() >= kShortestHidden)
                    return Hide(value, kHidden);
                Hide(std::string(named) + "=" + std::string(value),
                     std::string(named) + "=" + std::string(kHidden), false);
            };
            hideValue(text.substr(begin, shortEnd - begin));
            // As a URL parser reads it: '?', quotes and spaces belong to the value. A second
            // '=' before the same end reads a suffix of a value already hidden whole.
            if (wholeEnd < begin)
                for (wholeEnd = begin; wholeEnd < text.size() && !endsWhole(text[wholeEnd]);)
                    ++wholeEnd;
            if (wholeEnd != shortEnd && wholeEnd != hiddenWholeEnd) {
                hideValue(text.substr(begin, wholeEnd - begin));
                hiddenWholeEnd = wholeEnd;
            }
        }
    }
}

void Redactor::HidePathIdentifiers(std::string_view text) {
    text = wknet::TrimBlanks(text, " \t\r\n\v\f");
    std::size_t start = AuthorityStart(text, 0);
    if (start == std::string_view::npos)
        start = 0;
    std::size_t at = AuthorityEnd(text, start);
    while (at < text.size() && (text[at] == '/' || text[at] == '\\')) {
        std::size_t end = at + 1;
        while (end < text.size() && !EndsValue(text[end]) && text[end] != '/' && text[end] != '\\')
            ++end;
        const std::string_view segment = text.substr(at + 1, end - at - 1);
        if (segment.size() >= kLongSegment)
            Hide(segment, std::string(segment.substr(0, kShownStart)) + "...");
        at = end;
    }
}

const Redactor::Automaton& Redactor::Built() const {
    if (!FAutomaton)
        FAutomaton = std::make_unique<Automaton>(FRules);
    return *FAutomaton;
}

std::vector<Redactor::Match> Redactor::Matches(std::string_view text, bool held) const {
    std::vector<Match> matches;
    if (FRules.empty())
        return matches;
    Built().Scan(text, [&](std::size_t end, std::size_t length, std::size_t rule) {
        const std::size_t at = end - length;
        const bool whole = (at == 0 || !wknet::IsAsciiAlnum(text[at - 1])) &&
                           (end == text.size() || !wknet::IsAsciiAlnum(text[end]));
        if ((length >= kShortestAnywhere || whole) && (!held || FRules[rule].held))
            matches.push_back({at, length, rule});
        return held && !matches.empty();
    });
    if (held)
        return matches;
    // Overlapping matches are merged into one stretch, so that no byte of any secret survives
    // next to another's stand-in, nor inside one (a short value's stand-in keeps its name); a
    // stretch of one match shows that match's stand-in.
    std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        return a.at != b.at ? a.at < b.at : a.length > b.length;
    });
    std::vector<Match> merged;
    for (const Match& match : matches) {
        if (!merged.empty() && match.at < merged.back().at + merged.back().length) {
            Match& last = merged.back();
            const std::size_t end = std::max(last.at + last.length, match.at + match.length);
            if (last.rule != kMergedStretch &&
                (end != last.at + last.length ||
                 FRules[last.rule].shown != FRules[match.rule].shown))
                last.rule = kMergedStretch;
            last.length = end - last.at;
        } else {
            merged.push_back(match);
        }
    }
    return merged;
}

std::string Redactor::Apply(std::string_view text) const {
    const std::vector<Match> matches = Matches(text, false);
    if (matches.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const Match& match : matches) {
        out.append(text.substr(copied, match.at - copied));
        out += match.rule == kMergedStretch ? std::string(kHidden) : FRules[match.rule].shown;
        copied = match.at + match.length;
    }
    out.append(text.substr(copied));
    return out;
}

// Besides the forms Apply knows, a text that percent-encodes a secret in part ("%53ecret").
std::size_t Redactor::Longest() const noexcept {
    std::size_t longest = 0;
    for (const Rule& rule : FRules)
        longest = std::max(longest, rule.secret.size());
    return longest;
}

bool Redactor::Holds(std::string_view text) const {
    return !Matches(text, true).empty() || (text.find('%') != std::string_view::npos &&
                                            !Matches(PercentDecoded(text), true).empty());
}

} // namespace wkgate
