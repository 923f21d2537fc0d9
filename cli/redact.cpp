#include "redact.h"

#include "ascii.h"
#include "http_errors.h"
#include "url_target.h"

#include <algorithm>
#include <array>

namespace wksend {
namespace {

constexpr std::string_view kHidden = "***";
// A path segment this long is an identifier or a token rather than a word.
constexpr std::size_t kLongSegment = 16;
constexpr std::size_t kShownStart = 4;
// A secret shorter than this is hidden only where it stands in its URL: "1" or "abc" would
// otherwise rewrite ordinary text ("HTTP/1.0").
constexpr std::size_t kShortestEcho = 8;

constexpr std::array<std::string_view, 12> kSecretNames = {
    "sig",      "sp",        "code",         "key",     "token",  "secret",
    "password", "signature", "access_token", "api_key", "apikey", "auth"};

bool IsSecretName(std::string_view name) {
    return std::any_of(kSecretNames.begin(), kSecretNames.end(), [&](std::string_view secret) {
        return wknet::AsciiEqualsIgnoringCase(name, secret);
    });
}

int HexValue(char c) {
    if (wknet::IsAsciiDigit(c))
        return c - '0';
    const char lower = wknet::AsciiLower(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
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

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view WithoutBlanksAround(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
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

void Redactor::AddUrl(std::string_view url) {
    url = WithoutBlanksAround(url);
    if (url.empty())
        return;
    try {
        // A URL pasted without its scheme is still read for what it holds.
        HideParts(wknet::UrlParts::Read(url.find("://") == std::string_view::npos
                                            ? "https://" + std::string(url)
                                            : std::string(url)));
    } catch (const wknet::EIdException&) {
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
    }
    for (const auto& [name, value] : parts.QueryParameters()) {
        if (!IsSecretName(name))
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

std::string Redactor::Apply(std::string_view text) const {
    std::string out(text);
    for (const Rule& rule : FRules) {
        for (std::size_t at = 0; (at = out.find(rule.secret, at)) != std::string::npos;) {
            const std::size_t end = at + rule.secret.size();
            // "sig=1" is hidden in "?sig=1&" but not in "?sig=12" or "xsig=1".
            if (rule.wholeValue && ((end < out.size() && ContinuesValue(out[end])) ||
                                    (at > 0 && wknet::IsAsciiAlnum(out[at - 1])))) {
                ++at;
                continue;
            }
            out.replace(at, rule.secret.size(), rule.shown);
            at += rule.shown.size();
        }
    }
    return out;
}

} // namespace wksend
