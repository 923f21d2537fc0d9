/*
 * Converts between UTF-8, UTF-16 and the byte encodings that a peer may name. TryDecode checks the
 * charset's name, handles UTF-8 directly and takes every other charset through UTF-16: by the
 * decoders here or by the platform's converter, and then by Utf16ToUtf8. ForEachUtf8 is the one
 * reader of UTF-8 behind IsUtf8, ValidUtf8 and Utf8ToUtf16, so the three agree on what is invalid.
 * The decoders here replace malformed input by U+FFFD and go on; TryDecode returns false when the
 * name is refused or the platform cannot convert.
 */
#include "text_codec.h"

#include "ascii.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace wknet {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Does not check `cp`: callers replace surrogates and values past U+10FFFF first. U+20AC takes the
// three-byte branch and gives E2 82 AC.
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

// Past U+FFFF the offset from 0x10000 has 20 bits, ten for each half of the pair: U+1F600 leaves
// 0xF600, which gives D83D DE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

// A charset name from a peer goes to the platform's converter, which may read suffixes such as
// "//IGNORE" as instructions: only plain registry-style names are accepted.
bool IsPlainCharsetName(std::string_view name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
    });
}

// The Unicode encodings, ASCII and Latin-1 are decoded here, the same on every platform; every
// other charset goes to the platform's converter.
enum class Builtin { None, Utf8, Utf16, Utf16LE, Utf16BE, Utf32, Utf32LE, Utf32BE, Ascii, Latin1 };

// Names without a byte order map to Utf16 or Utf32, for which DecodeWide looks for a mark. None is
// no error: it sends TryDecode to the platform's converter.
Builtin BuiltinFor(std::string_view charset) {
    static constexpr std::pair<std::string_view, Builtin> kNames[] = {
        {"utf-8", Builtin::Utf8},
        {"utf8", Builtin::Utf8},
        {"utf-16", Builtin::Utf16},
        {"utf16", Builtin::Utf16},
        {"utf-16le", Builtin::Utf16LE},
        {"utf-16be", Builtin::Utf16BE},
        {"utf-32", Builtin::Utf32},
        {"utf32", Builtin::Utf32},
        {"utf-32le", Builtin::Utf32LE},
        {"utf-32be", Builtin::Utf32BE},
        {"us-ascii", Builtin::Ascii},
        {"ascii", Builtin::Ascii},
        {"ansi_x3.4-1968", Builtin::Ascii},
        {"iso646-us", Builtin::Ascii},
        {"iso-8859-1", Builtin::Latin1},
        {"iso8859-1", Builtin::Latin1},
        {"iso_8859-1", Builtin::Latin1},
        {"latin1", Builtin::Latin1},
        {"l1", Builtin::Latin1},
    };
    for (const auto& [name, builtin] : kNames)
        if (AsciiEqualsIgnoringCase(charset, name))
            return builtin;
    return Builtin::None;
}

// Hands each character to `emit`, and U+FFFD for each maximal part of a sequence that could have
// been valid (as the Unicode standard recommends), so that what follows is never swallowed.
// Returns whether every sequence was valid.
template <typename Emit> bool ForEachUtf8(std::string_view bytes, Emit emit) {
    bool valid = true;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char lead = at(i);
        if (lead < 0x80) {
            emit(char32_t{lead});
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t cp = 0;
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        // C0 and C1 could only begin overlong forms, and F5 upwards would pass U+10FFFF, so these
        // fall to the last branch together with stray continuation bytes.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, cp = lead & 0x0F;
            // After E0 a second byte below A0 would be an overlong form; after ED one above 9F
            // would give a surrogate.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, cp = lead & 0x07;
            // After F0 a second byte below 90 would be an overlong form; after F4 one above 8F
            // would pass U+10FFFF.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            emit(char32_t{kReplacement});
            valid = false;
            ++i;
            continue;
        }
        // Counts the bytes accepted so far, the lead included; the narrowed range applies to the
        // second byte alone.
        std::size_t taken = 1;
        for (; taken < length && i + taken < bytes.size(); ++taken) {
            const unsigned char next = at(i + taken);
            if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF))
                break;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (taken == length) {
            emit(cp);
        } else {
            emit(char32_t{kReplacement});
            valid = false;
        }
        // The byte that broke the sequence is not counted, so it is read again as a lead: E2 82 41
        // gives one U+FFFD and then "A". At least the lead is consumed, so the loop advances.
        i += taken;
    }
    return valid;
}

std::u16string Latin1ToUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    // Through unsigned char, because where char is signed the byte E9 would widen to FFE9 instead
    // of 00E9.
    for (const char c : bytes)
        out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

std::u16string DecodeUtf8(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    ForEachUtf8(bytes, [&](char32_t cp) { AppendUtf16(out, cp); });
    return out;
}

// UTF-16 or UTF-32 in one byte order. Without a stated order a byte-order mark decides and is
// dropped; without one the order is big-endian (RFC 2781).
std::u16string DecodeWide(std::string_view bytes, std::size_t unit, std::optional<bool> bigEndian) {
    const auto byteAt = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[i]));
    };
    // Reads one unit without a bounds check; callers make sure that `unit` bytes remain. The bytes
    // FE FF give FEFF as big-endian and FFFE as little-endian.
    const auto read = [&](std::size_t i, bool big) {
        char32_t value = 0;
        for (std::size_t k = 0; k < unit; ++k)
            value |= byteAt(i + k) << (8 * (big ? unit - 1 - k : k));
        return value;
    };
    std::size_t i = 0;
    // With a stated order this is skipped, and a leading mark is decoded as the character U+FEFF.
    // DecodeXml therefore strips the mark before it names an order.
    if (!bigEndian) {
        bigEndian = true;
        if (bytes.size() >= unit && (read(0, true) == 0xFEFF || read(0, false) == 0xFEFF)) {
            bigEndian = read(0, true) == 0xFEFF;
            i = unit;
        }
    }
    std::u16string out;
    out.reserve(bytes.size() / unit + 1);
    for (; i + unit <= bytes.size(); i += unit) {
        const char32_t value = read(i, *bigEndian);
        if (unit == 4) {
            // A UTF-32 unit is a whole character, so surrogates have no place in it, not even in
            // pairs.
            AppendUtf16(out, value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)
                                 ? char32_t{kReplacement}
                                 : value);
        } else if (value >= 0xD800 && value <= 0xDBFF && i + 2 * unit <= bytes.size() &&
                   read(i + unit, *bigEndian) >= 0xDC00 && read(i + unit, *bigEndian) <= 0xDFFF) {
            out += static_cast<char16_t>(value);
            out += static_cast<char16_t>(read(i + unit, *bigEndian));
            // Steps over the low half; the loop's own step covers the high one.
            i += unit;
        } else {
            // A lone half is replaced by itself, and the unit after it is examined afresh.
            out += value >= 0xD800 && value <= 0xDFFF ? kReplacement : static_cast<char16_t>(value);
        }
    }
    if (i < bytes.size())
        out += kReplacement; // a truncated last unit
    return out;
}

// TryDecode settles Utf8 and None before it calls this. None would be read as Latin-1.
std::u16string DecodeBuiltin(std::string_view bytes, Builtin builtin) {
    switch (builtin) {
    case Builtin::Utf8:
        return DecodeUtf8(bytes);
    case Builtin::Utf16:
        return DecodeWide(bytes, 2, std::nullopt);
    case Builtin::Utf16LE:
        return DecodeWide(bytes, 2, false);
    case Builtin::Utf16BE:
        return DecodeWide(bytes, 2, true);
    case Builtin::Utf32:
        return DecodeWide(bytes, 4, std::nullopt);
    case Builtin::Utf32LE:
        return DecodeWide(bytes, 4, false);
    case Builtin::Utf32BE:
        return DecodeWide(bytes, 4, true);
    case Builtin::Ascii: {
        std::u16string out;
        out.reserve(bytes.size());
        for (const char c : bytes)
            out += static_cast<unsigned char>(c) < 0x80 ? static_cast<char16_t>(c) : kReplacement;
        return out;
    }
    case Builtin::Latin1:
    case Builtin::None:
        break;
    }
    return Latin1ToUtf16(bytes);
}

#ifdef _WIN32
// Windows converts by code page; the names are the IANA ones that peers send.
bool DecodeByPlatform(std::string_view bytes, std::string_view charset, std::u16string& out) {
    static constexpr std::pair<std::string_view, UINT> kCodePages[] = {
        {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252},
        {"windows-1253", 1253}, {"windows-1254", 1254}, {"windows-1255", 1255},
        {"windows-1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258},
        {"cp1250", 1250},       {"cp1251", 1251},       {"cp1252", 1252},
        {"iso-8859-2", 28592},  {"iso-8859-3", 28593},  {"iso-8859-4", 28594},
        {"iso-8859-5", 28595},  {"iso-8859-6", 28596},  {"iso-8859-7", 28597},
        {"iso-8859-8", 28598},  {"iso-8859-9", 28599},  {"iso-8859-13", 28603},
        {"iso-8859-15", 28605}, {"koi8-r", 20866},      {"koi8-u", 21866},
        {"shift_jis", 932},     {"windows-31j", 932},   {"euc-jp", 20932},
        {"iso-2022-jp", 50220}, {"gb2312", 936},        {"gbk", 936},
        {"gb18030", 54936},     {"big5", 950},          {"euc-kr", 949},
        {"ibm437", 437},        {"ibm850", 850},        {"ibm866", 866},
        {"macintosh", 10000},   {"windows-874", 874},   {"tis-620", 874},
    };
    const auto it =
        std::find_if(std::begin(kCodePages), std::end(kCodePages), [&](const auto& entry) {
            return AsciiEqualsIgnoringCase(charset, entry.first);
        });
    if (it == std::end(kCodePages))
        return false;
    out.clear();
    // MultiByteToWideChar reports a size of 0 as a failure, while an empty body in a known charset
    // is a success.
    if (bytes.empty())
        return true;
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    // The first call has no buffer and only returns the length needed; the second fills it. The
    // flags stay 0 because some of the listed code pages, such as 50220, accept no others.
    const int length = MultiByteToWideChar(it->second, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0)
        return false;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(it->second, 0, bytes.data(), size, wide.data(), length);
    // wchar_t is 16 bits wide on Windows, so each element is already one UTF-16 unit.
    out.assign(wide.begin(), wide.end());
    return true;
}
#else
// Lets a unique_ptr own the descriptor, so that it is closed on every way out, also when an
// allocation throws.
struct IconvCloser {
    void operator()(void* cd) const noexcept { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvPtr = std::unique_ptr<void, IconvCloser>;

// After an invalid sequence the decoder resumes one code unit later, so that a wide encoding
// does not lose its alignment.
std::size_t CodeUnitSize(std::string_view charset) {
    // Only the UCS-2 and UCS-4 names get a wider step; for any other charset decoding resumes at
    // the next byte.
    const std::string name = AsciiLower(charset);
    if (name.starts_with("ucs-4") || name.starts_with("ucs4"))
        return 4;
    if (name.starts_with("ucs-2") || name.starts_with("ucs2"))
        return 2;
    return 1;
}

bool DecodeByPlatform(std::string_view bytes, std::string_view charset, std::u16string& out) {
    // Naming the byte order keeps iconv from writing a byte-order mark and fixes the layout that
    // flushChunk reads. The copy supplies the terminating null that a string_view need not have.
    const iconv_t raw = iconv_open("UTF-16LE", std::string(charset).c_str());
    // iconv_open reports failure as -1, not as null, so this must be tested before IconvPtr takes
    // ownership.
    if (raw == reinterpret_cast<iconv_t>(-1))
        return false;
    const IconvPtr cd(raw);
    const std::size_t unit = CodeUnitSize(charset);

    std::u16string result;
    result.reserve(bytes.size());
    std::string chunk(4096, '\0');
    // iconv takes a pointer to non-const char but does not write to the input.
    auto* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    auto flushChunk = [&](std::size_t produced) {
        // Joins the low byte first, whatever the machine's own order: AC 20 becomes 20AC.
        for (std::size_t i = 0; i + 1 < produced; i += 2)
            result += static_cast<char16_t>(static_cast<unsigned char>(chunk[i]) |
                                            (static_cast<unsigned char>(chunk[i + 1]) << 8));
    };
    while (inLeft > 0) {
        char* outPtr = chunk.data();
        std::size_t outLeft = chunk.size();
        const std::size_t rc = iconv(raw, &in, &inLeft, &outPtr, &outLeft);
        // Saved at once, because the appends in flushChunk may allocate and change errno.
        const int err = errno;
        // A call that fails may still have produced characters, and they belong before the
        // replacement added below.
        flushChunk(chunk.size() - outLeft);
        if (rc != static_cast<std::size_t>(-1))
            break;
        // The chunk is full. iconv has already moved `in` and `inLeft` past what it converted, so
        // the next round goes on from there with an empty chunk.
        if (err == E2BIG)
            continue;
        result += kReplacement;
        if (err == EILSEQ) {
            // The bound keeps `in` inside the input when less than one unit remains. Skipping at
            // least one byte keeps the loop from meeting the same error forever.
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
#endif

} // namespace

std::string TextCodec::Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Undoes AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
            const char32_t cp =
                0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            AppendUtf8(out, cp);
            // The low half is used up as well.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

// Cannot fail. Bytes from 0x80 up take two bytes in the result, so E9 becomes C3 A9 and the text
// may outgrow the reserved size.
std::string TextCodec::Latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes)
        AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

// The name is checked before anything else, so an empty or odd one never reaches the platform's
// converter.
bool TextCodec::TryDecode(std::string_view bytes, std::string_view charset, std::string& out) {
    if (!IsPlainCharsetName(charset))
        return false;
    const Builtin builtin = BuiltinFor(charset);
    // UTF-8 needs no detour through UTF-16.
    if (builtin == Builtin::Utf8) {
        out = ValidUtf8(bytes);
        return true;
    }
    // Decoding goes into a local text, so that `out` stays as it was when the platform's converter
    // fails.
    std::u16string text;
    if (builtin != Builtin::None)
        text = DecodeBuiltin(bytes, builtin);
    else if (!DecodeByPlatform(bytes, charset, text))
        return false;
    out = Utf16ToUtf8(text);
    return true;
}

std::u16string TextCodec::Utf8ToUtf16(std::string_view bytes) {
    return DecodeUtf8(bytes);
}

std::string TextCodec::ValidUtf8(std::string_view bytes) {
    if (IsUtf8(bytes))
        return std::string(bytes);
    // Reached only when something must be replaced. U+FFFD takes three bytes, so the result can be
    // longer than the input.
    std::string out;
    out.reserve(bytes.size());
    ForEachUtf8(bytes, [&](char32_t cp) { AppendUtf8(out, cp); });
    return out;
}

// Runs the shared reader for its verdict alone and drops the characters. Empty input counts as
// valid.
bool TextCodec::IsUtf8(std::string_view bytes) {
    return ForEachUtf8(bytes, [](char32_t) {});
}

} // namespace wknet
