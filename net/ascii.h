#pragma once

#include <string>
#include <string_view>

namespace wknet {

// Protocol text (schemes, header names, media types, charsets) is ASCII and compares without
// regard to ASCII case. <cctype> follows the C locale, which a desktop program takes from the
// user's settings: under a Turkish locale tolower('I') is not 'i'.
constexpr bool IsAsciiAlpha(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool IsAsciiDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}
constexpr bool IsAsciiAlnum(char c) noexcept {
    return IsAsciiAlpha(c) || IsAsciiDigit(c);
}
constexpr char AsciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

constexpr bool AsciiEqualsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

// Without the spaces and tabs that header values may carry around them.
constexpr std::string_view TrimBlanks(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace wknet
