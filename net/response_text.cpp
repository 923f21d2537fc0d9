/*
 * Chooses a character set for a response body and has TextCodec turn the body into UTF-8. The
 * Content-Type value is first split into type, subtype and charset; these decide whether the
 * body's own marks, the charset parameter or a default rules. Each route ends in a conversion that
 * accepts any bytes, so an unknown charset or a malformed header still gives text.
 */
#include "response_text.h"

#include "ascii.h"
#include "text_codec.h"

#include <algorithm>
#include <optional>

namespace wknet {
namespace {

struct MediaType {
    std::string type;
    std::string subtype;
    std::optional<std::string> charset;
};

// Rejects nothing: without a slash the subtype stays empty, and a parameter without '=' is
// skipped. `Text/XML; Charset="utf-8"` gives text, xml and utf-8.
MediaType ParseMediaType(std::string_view value) {
    MediaType media;
    const std::size_t semicolon = value.find(';');
    const std::string_view essence = TrimBlanks(value.substr(0, semicolon));
    const std::size_t slash = essence.find('/');
    media.type = AsciiLower(TrimBlanks(essence.substr(0, slash)));
    if (slash != std::string_view::npos)
        media.subtype = AsciiLower(TrimBlanks(essence.substr(slash + 1)));

    std::string_view params =
        semicolon == std::string_view::npos ? std::string_view{} : value.substr(semicolon + 1);
    while (!params.empty()) {
        std::string_view param;
        if (const std::size_t next = params.find(';'); next == std::string_view::npos) {
            param = params;
            params = {};
        } else {
            param = params.substr(0, next);
            params.remove_prefix(next + 1);
        }
        const std::size_t eq = param.find('=');
        if (eq == std::string_view::npos ||
            AsciiLower(TrimBlanks(param.substr(0, eq))) != "charset")
            continue;
        std::string_view charset = TrimBlanks(param.substr(eq + 1));
        // A lone quote is both front and back; without the size check, size() - 2 would wrap
        // around.
        if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
            charset = charset.substr(1, charset.size() - 2);
        // The first charset wins. An empty one counts as named too: TryDecode then refuses it and
        // DecodeOr takes its fallback.
        if (!media.charset)
            media.charset = std::string(TrimBlanks(charset));
    }
    return media;
}

bool IsXmlSubtype(const std::string& subtype) {
    return subtype == "xml" || subtype.starts_with("xml-") || subtype.ends_with("+xml");
}

bool IsApplicationXml(const MediaType& media) {
    if (media.type == "application")
        return IsXmlSubtype(media.subtype);
    // Outside application and text only the suffix counts, as in image/svg+xml.
    return !media.type.empty() && media.type != "text" && media.subtype.ends_with("+xml");
}

bool IsJson(const MediaType& media) {
    return (media.type == "application" && media.subtype == "json") ||
           (!media.type.empty() && media.subtype.ends_with("+json"));
}

// The encoding an XML document names for itself in `<?xml ... encoding="..."?>`.
std::optional<std::string> XmlDeclarationEncoding(std::string_view body) {
    if (!body.starts_with("<?xml"))
        return std::nullopt;
    const std::string_view decl = body.substr(0, body.find("?>"));
    const std::size_t key = decl.find("encoding");
    if (key == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = TrimBlanks(decl.substr(key + 8));
    if (rest.empty() || rest.front() != '=')
        return std::nullopt;
    rest = TrimBlanks(rest.substr(1));
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\''))
        return std::nullopt;
    // The value ends at the same kind of quote that opened it, so the other kind may stand inside.
    const std::size_t close = rest.find(rest.front(), 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return std::string(rest.substr(1, close - 1));
}

// A failed TryDecode leaves `text` untouched, so the attempts can share it. Latin-1 comes last
// because it gives every byte a character.
std::string DecodeOr(std::string_view body, std::string_view charset, std::string_view fallback) {
    std::string text;
    if (TextCodec::TryDecode(body, charset, text) || TextCodec::TryDecode(body, fallback, text))
        return text;
    return TextCodec::Latin1ToUtf8(body);
}

std::string DecodeXml(std::string_view body) {
    struct Mark {
        std::string_view bytes;
        std::string_view charset;
        // False where the bytes are the document's own first characters, which must stay in the
        // text.
        bool strip;
    };
    // Byte-order marks, then the first characters of a declaration in a wide encoding.
    static constexpr Mark kMarks[] = {
        {"\xEF\xBB\xBF", "UTF-8", true},
        {std::string_view("\x00\x00\xFE\xFF", 4), "UTF-32BE", true},
        {std::string_view("\xFF\xFE\x00\x00", 4), "UTF-32LE", true},
        {"\xFE\xFF", "UTF-16BE", true},
        {"\xFF\xFE", "UTF-16LE", true},
        {std::string_view("<\0?\0", 4), "UTF-16LE", false},
        {std::string_view("\0<\0?", 4), "UTF-16BE", false},
    };
    // The first match wins, so order matters: the UTF-32LE mark FF FE 00 00 begins with the
    // UTF-16LE mark FF FE and has to be tried before it.
    for (const Mark& mark : kMarks)
        if (body.starts_with(mark.bytes))
            return DecodeOr(mark.strip ? body.substr(mark.bytes.size()) : body, mark.charset,
                            "UTF-8");
    if (const auto declared = XmlDeclarationEncoding(body))
        return DecodeOr(body, *declared, "UTF-8");
    return TextCodec::ValidUtf8(body);
}

} // namespace

std::string ResponseText::Decode(std::string_view body, std::string_view contentType) {
    const MediaType media = ParseMediaType(contentType);
    // Tested before the charset parameter, which is therefore ignored for these types.
    if (IsApplicationXml(media))
        return DecodeXml(body);
    if (media.charset)
        return DecodeOr(body, *media.charset, "ISO-8859-1");
    // JSON exchanged between systems is UTF-8 and names no charset (RFC 8259).
    if (IsJson(media))
        return DecodeOr(body, "UTF-8", "ISO-8859-1");
    // The XML declaration is not consulted here, and bytes from 0x80 up become U+FFFD.
    if (media.type == "text" && IsXmlSubtype(media.subtype))
        return DecodeOr(body, "US-ASCII", "ISO-8859-1");
    return TextCodec::Latin1ToUtf8(body);
}

} // namespace wknet
