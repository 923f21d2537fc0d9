#pragma once

#include <string>
#include <string_view>

namespace wknet {

// Text inside the program is UTF-8; bytes on the wire are UTF-8 or whatever a peer declares.
// UTF-16 is for the edges that speak it (the window, the client's interface, Windows' wide
// calls), and for the conversions in here.
class TextCodec {
public:
    // Unpaired surrogates become U+FFFD: a request body must always be valid UTF-8.
    static std::string Utf16ToUtf8(std::u16string_view text);

    // Decodes as UTF-8; invalid or truncated sequences become U+FFFD.
    static std::u16string Utf8ToUtf16(std::string_view bytes);

    // The bytes as valid UTF-8: each invalid or truncated sequence becomes U+FFFD, as
    // Utf8ToUtf16 reads it. Bytes that are UTF-8 already come back as they are.
    static std::string ValidUtf8(std::string_view bytes);

    // Each byte becomes the character with the same code, in UTF-8.
    static std::string Latin1ToUtf8(std::string_view bytes);

    // Decodes bytes in a named character set into UTF-8; invalid or truncated sequences become
    // U+FFFD. Returns false, leaving `out` alone, when the character set is unknown.
    static bool TryDecode(std::string_view bytes, std::string_view charset, std::string& out);

    // Whether the bytes are strict UTF-8: no overlong forms, no surrogates, nothing past
    // U+10FFFF, no sequence cut short.
    static bool IsUtf8(std::string_view bytes);
};

} // namespace wknet
