#include "redact.h"

#include "ascii.h"
#include "http_errors.h"
#include "url_target.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

namespace wksend {
namespace {

constexpr std::string_view kHidden = "***";
// A path segment this long is an identifier or a token rather than a word.
constexpr std::size_t kLongSegment = 16;
constexpr std::size_t kShownStart = 4;
// A secret shorter than this is hidden only where it stands in its URL: "1" or "abc" would
// otherwise rewrite ordinary text ("HTTP/1.0").
constexpr std::size_t kShortestEcho = 8;

// What the name of a query parameter that holds a secret contains, whatever its case:
// "client_secret", "X-Amz-Signature", "api-key", "private_token", "pwd".
constexpr std::array<std::string_view, 9> kSecretWords = {
    "sig", "secret", "token", "key", "pass", "pwd", "auth", "credential", "code"};

std::string PercentDecoded(std::string_view text);

} // namespace

// "sp", a workflow URL's permissions, is no secret but has always been hidden with the rest.
bool IsSecretParameter(std::string_view name) {
    const std::string decoded = wknet::AsciiLower(PercentDecoded(name));
    return decoded == "sp" ||
           std::any_of(kSecretWords.begin(), kSecretWords.end(), [&](std::string_view word) {
               return decoded.find(word) != std::string::npos;
           });
}

namespace {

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

std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && wknet::HexValue(text[i + 1]) >= 0 &&
            wknet::HexValue(text[i + 2]) >= 0) {
            out +=
                static_cast<char>(wknet::HexValue(text[i + 1]) * 16 + wknet::HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Whether a query value could go on past this character.
bool ContinuesValue(char c) {
    return wknet::IsAsciiAlnum(c) || std::string_view("-._~%+/=").find(c) != std::string_view::npos;
}

} // namespace

void Redactor::Hide(std::string_view prefix, std::string_view secret, std::string_view shown,
                    bool wholeValue) {
    if (secret.empty())
        return;
    std::vector<std::string> forms = {std::string(secret), PercentDecoded(secret),
                                      wknet::PercentEncodeNonAscii(secret),
                                      wknet::PercentEncodeNonAscii(secret, true)};
    std::sort(forms.begin(), forms.end());
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    for (const std::string& form : forms)
        FRules.push_back(
            {std::string(prefix) + form, std::string(prefix) + std::string(shown), wholeValue});
}

void Redactor::HideEcho(std::string_view secret, std::string_view shown) {
    if (PercentDecoded(secret).size() >= kShortestEcho)
        Hide({}, secret, shown);
}

void Redactor::AddUrl(std::string_view url, bool unreadableToo) {
    url = wknet::TrimBlanks(url, " \t\r\n\v\f");
    if (url.empty())
        return;
    try {
        // A URL pasted without its scheme is still read for what it holds.
        HideParts(wknet::UrlParts::Read(url.find("://") == std::string_view::npos
                                            ? "https://" + std::string(url)
                                            : std::string(url)));
    } catch (const wknet::EIdException&) {
        if (!unreadableToo)
            return;
        HideEcho(url, kHidden);
        for (std::size_t i = 0; i < url.size();) {
            std::size_t end = i;
            while (end < url.size() &&
                   (wknet::IsAsciiAlnum(url[end]) || static_cast<unsigned char>(url[end]) >= 0x80 ||
                    std::string_view("-_.~%+").find(url[end]) != std::string_view::npos))
                ++end;
            if (end - i >= kLongSegment)
                Hide({}, url.substr(i, end - i), kHidden);
            i = end + 1;
        }
    }
    std::sort(FRules.begin(), FRules.end(),
              [](const Rule& a, const Rule& b) { return a.secret.size() > b.secret.size(); });
}

void Redactor::HideParts(const wknet::UrlParts& parts) {
    if (!parts.User.empty() || !parts.Password.empty()) {
        const std::string userInfo =
            parts.User + (parts.Password.empty() ? "" : ":" + parts.Password);
        Hide("//", userInfo + "@", std::string(kHidden) + "@");
        HideEcho(parts.User, kHidden);
        HideEcho(parts.Password, kHidden);
        // As Basic authentication carries them (a proxy's, in a CONNECT request), decoded.
        const std::string basic =
            Base64(PercentDecoded(parts.User) + ":" + PercentDecoded(parts.Password));
        Hide({}, basic, kHidden);
        // Without its padding, as it may also stand cut short.
        if (const std::size_t padding = basic.find('='); padding != std::string::npos)
            Hide({}, basic.substr(0, padding), kHidden);
    }
    // Separated by ';' as well as '&': some servers read either, and hiding more is safe.
    for (const auto& [name, value] : parts.QueryParameters("&;")) {
        if (value.empty() || !IsSecretParameter(name))
            continue;
        Hide(std::string(name) + "=", value, kHidden, true);
        HideEcho(value, kHidden);
    }
    std::string_view path = parts.Path;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (segment.size() >= kLongSegment)
            Hide({}, segment, std::string(segment.substr(0, kShownStart)) + "...");
    }
}

// One pass over the text for each rule, whatever it holds: an answer may echo a secret as often
// as it likes.
std::string Redactor::Apply(std::string_view text) const {
    std::string current(text);
    std::string next;
    for (const Rule& rule : FRules) {
        const std::boyer_moore_searcher search(rule.secret.begin(), rule.secret.end());
        next.clear();
        std::size_t copied = 0;
        for (auto from = current.cbegin();;) {
            const auto [begin, end] = search(from, current.cend());
            if (begin == current.cend())
                break;
            const auto at = static_cast<std::size_t>(begin - current.cbegin());
            const auto stop = static_cast<std::size_t>(end - current.cbegin());
            // "sig=1" is hidden in "?sig=1&" but not in "?sig=12" or "xsig=1".
            if (rule.wholeValue && ((stop < current.size() && ContinuesValue(current[stop])) ||
                                    (at > 0 && wknet::IsAsciiAlnum(current[at - 1])))) {
                from = begin + 1;
                continue;
            }
            next.append(current, copied, at - copied);
            next += rule.shown;
            copied = stop;
            from = end;
        }
        if (copied == 0 && next.empty())
            continue; // nothing found
        next.append(current, copied);
        current.swap(next);
    }
    return current;
}

} // namespace wksend
