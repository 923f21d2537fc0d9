#include "text_codec.h"

#include "ascii.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <memory>

namespace wknet {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

struct IconvCloser {
    void operator()(void* cd) const noexcept { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvPtr = std::unique_ptr<void, IconvCloser>;

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A charset name from a peer goes to iconv_open, which reads suffixes such as "//IGNORE" as
// instructions: only plain registry-style names are accepted.
bool IsPlainCharsetName(std::string_view name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
    });
}

// After an invalid sequence the decoder resumes one code unit later, so that a wide encoding
// does not lose its alignment.
std::size_t CodeUnitSize(std::string_view charset) {
    const std::string name = AsciiLower(charset);
    if (name.starts_with("utf-32") || name.starts_with("ucs-4") || name.starts_with("utf32"))
        return 4;
    if (name.starts_with("utf-16") || name.starts_with("ucs-2") || name.starts_with("utf16"))
        return 2;
    return 1;
}

// Without a byte-order mark, UTF-16 and UTF-32 are big-endian (RFC 2781); glibc would take the
// machine's order instead.
std::string ByteOrderDefault(std::string_view bytes, std::string_view charset) {
    const std::string name = AsciiLower(charset);
    const bool hasBom16 = bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE");
    const bool hasBom32 = bytes.starts_with(std::string_view("\x00\x00\xFE\xFF", 4)) ||
                          bytes.starts_with(std::string_view("\xFF\xFE\x00\x00", 4));
    if (name == "utf-16" && !hasBom16)
        return "UTF-16BE";
    if (name == "utf-32" && !hasBom32)
        return "UTF-32BE";
    return std::string(charset);
}

} // namespace

std::string TextCodec::Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            const char32_t cp =
                0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            AppendUtf8(out, cp);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string TextCodec::Latin1ToUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (const char c : bytes)
        out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

bool TextCodec::TryDecode(std::string_view bytes, std::string_view charset, std::u16string& out) {
    if (!IsPlainCharsetName(charset))
        return false;
    const iconv_t raw = iconv_open("UTF-16LE", ByteOrderDefault(bytes, charset).c_str());
    if (raw == reinterpret_cast<iconv_t>(-1))
        return false;
    const IconvPtr cd(raw);
    const std::size_t unit = CodeUnitSize(charset);

    std::u16string result;
    result.reserve(bytes.size());
    std::string chunk(4096, '\0');
    auto* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    auto flushChunk = [&](std::size_t produced) {
        for (std::size_t i = 0; i + 1 < produced; i += 2)
            result += static_cast<char16_t>(static_cast<unsigned char>(chunk[i]) |
                                            (static_cast<unsigned char>(chunk[i + 1]) << 8));
    };
    while (inLeft > 0) {
        char* outPtr = chunk.data();
        std::size_t outLeft = chunk.size();
        const std::size_t rc = iconv(raw, &in, &inLeft, &outPtr, &outLeft);
        const int err = errno;
        flushChunk(chunk.size() - outLeft);
        if (rc != static_cast<std::size_t>(-1))
            break;
        if (err == E2BIG)
            continue;
        result += kReplacement;
        if (err == EILSEQ) {
            const std::size_t skip = std::min(unit, inLeft);
            in += skip;
            inLeft -= skip;
        } else {
            break; // EINVAL: the input ends inside a sequence
        }
    }
    out = std::move(result);
    return true;
}

std::u16string TextCodec::Utf8ToUtf16(std::string_view bytes) {
    std::u16string out;
    if (!TryDecode(bytes, "UTF-8", out))
        out = Latin1ToUtf16(bytes);
    return out;
}

} // namespace wknet
