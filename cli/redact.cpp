#include "redact.h"

#include "ascii.h"
#include "url_parts.h"

#include <algorithm>

namespace wksend {
namespace {

constexpr std::string_view kHidden = "***";
// A path segment this long is an identifier or a token rather than a word.
constexpr std::size_t kLongSegment = 16;
constexpr std::size_t kShownStart = 4;

std::string PercentDecoded(std::string_view text) {
    std::string out;
    const auto hex = [](char c) -> int {
        if (wknet::IsAsciiDigit(c))
            return c - '0';
        const char lower = wknet::AsciiLower(c);
        return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

Redactor::Redactor(std::string_view url) {
    const UrlParts parts = UrlParts::Split(url);
    if (!parts.userInfo.empty()) {
        const std::size_t colon = parts.userInfo.find(':');
        Hide(parts.userInfo, std::string(kHidden));
        Hide(parts.userInfo.substr(0, colon), std::string(kHidden));
        if (colon != std::string::npos)
            Hide(parts.userInfo.substr(colon + 1), std::string(kHidden));
    }
    for (const auto& [name, value] : parts.QueryParameters())
        if (const std::string lower = wknet::AsciiLower(name); lower == "sig" || lower == "sp")
            Hide(std::string(value), std::string(kHidden));
    std::string_view path = parts.path;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (segment.size() >= kLongSegment)
            Hide(std::string(segment), std::string(segment.substr(0, kShownStart)) + "...");
    }
    std::sort(FSecrets.begin(), FSecrets.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void Redactor::Hide(std::string secret, std::string shown) {
    if (secret.empty())
        return;
    const std::string decoded = PercentDecoded(secret);
    if (decoded != secret)
        FSecrets.emplace_back(decoded, shown);
    FSecrets.emplace_back(std::move(secret), std::move(shown));
}

std::string Redactor::Apply(std::string_view text) const {
    std::string out(text);
    for (const auto& [secret, shown] : FSecrets) {
        for (std::size_t at = 0; (at = out.find(secret, at)) != std::string::npos;) {
            out.replace(at, secret.size(), shown);
            at += shown.size();
        }
    }
    return out;
}

} // namespace wksend
