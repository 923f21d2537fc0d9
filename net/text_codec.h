#pragma once

#include <string>
#include <string_view>

namespace wknet {

// Text inside the program is UTF-16; bytes on the wire are UTF-8 or whatever a peer declares.
class TextCodec {
public:
    // Unpaired surrogates become U+FFFD: a request body must always be valid UTF-8.
    static std::string Utf16ToUtf8(std::u16string_view text);

    // Each byte becomes the character with the same code.
    static std::u16string Latin1ToUtf16(std::string_view bytes);

    // Decodes bytes in a named character set; invalid or truncated sequences become U+FFFD.
    // Returns false, leaving `out` alone, when the character set is unknown.
    static bool TryDecode(std::string_view bytes, std::string_view charset, std::u16string& out);

    // Whether the bytes are strict UTF-8: no overlong forms, no surrogates, nothing past
    // U+10FFFF, no sequence cut short.
    static bool IsUtf8(std::string_view bytes);

    // Decodes as UTF-8, for texts that libcurl and its resolver produce.
    static std::u16string Utf8ToUtf16(std::string_view bytes);
};

} // namespace wknet
