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

// A space or a control character: what no URL holds, and what pasting adds most often.
constexpr bool IsBlankOrControl(char c) noexcept {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
}
constexpr bool HasBlankOrControl(std::string_view text) noexcept {
    for (const char c : text)
        if (IsBlankOrControl(c))
            return true;
    return false;
}

// Without the spaces and tabs that header values may carry around them, or whichever
// `blanks` are given.
constexpr std::string_view TrimBlanks(std::string_view text,
                                      std::string_view blanks = " \t") noexcept {
    while (!text.empty() && blanks.find(text.front()) != std::string_view::npos)
        text.remove_prefix(1);
    while (!text.empty() && blanks.find(text.back()) != std::string_view::npos)
        text.remove_suffix(1);
    return text;
}

// The one hex table: a digit for a value from 0 to 15, and the value of a digit (-1 for none).
constexpr char HexDigit(unsigned value, bool upper = false) noexcept {
    return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0xF];
}
constexpr int HexValue(char c) noexcept {
    if (IsAsciiDigit(c))
        return c - '0';
    const char lower = AsciiLower(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

} // namespace wknet
