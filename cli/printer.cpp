/*
 * Text is redacted first, then has its control characters escaped, and then goes to Write, which
 * picks between the Windows console's own call and plain bytes. In JSON mode Out keeps its lines
 * unprinted until Report turns them into one object and clears them, while Err still prints at
 * once. A document goes through a second redactor, filled by KnowSecrets, so that call has to come
 * before the document is printed. Write failures are not returned; they stay in the stream's
 * state, where OutputWritten finds them for standard output.
 */
#include "printer.h"

#include "ascii.h"
#include "text_codec.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <iostream>

namespace wksend {
namespace {

std::ostream& StreamOf(Stream stream) {
    return stream == Stream::Out ? std::cout : std::cerr;
}

// Writes UTF-8 text; on a Windows console as UTF-16, since bytes would be read in the console's
// code page. A pipe or a file gets the bytes.
void Write(Stream stream, std::string_view text) {
#ifdef _WIN32
    const HANDLE handle =
        GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console, so a stream sent to a pipe or a file falls
    // through to the byte output below.
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode)) {
        // Text still buffered in the stream would otherwise appear after what is written straight
        // to the console.
        StreamOf(stream).flush();
        const std::u16string wide = wknet::TextCodec::Utf8ToUtf16(text);
        const auto* units = reinterpret_cast<const wchar_t*>(wide.data());
        for (std::size_t done = 0; done < wide.size();) {
            DWORD written = 0;
            // The call may take fewer units than offered, so the loop advances by what was
            // written: 20000 units are offered as 8192, 8192 and 3616 when each call takes all.
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
            if (!WriteConsoleW(handle, units + done, chunk, &written, nullptr) || written == 0) {
                // A direct console write bypasses the stream, so the failure is recorded there by
                // hand for OutputWritten to see.
                StreamOf(stream).setstate(std::ios::badbit);
                return;
            }
            done += written;
        }
        return;
    }
#endif
    StreamOf(stream) << text;
}

// The request head with the value of each authorization header replaced, its scheme kept:
// whatever encodes a credential (Base64 for Basic) never reaches the output.
std::string WithoutCredentials(std::string_view head) {
    std::string out;
    while (!head.empty()) {
        const std::size_t end = head.find('\n');
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 1);
        const std::size_t colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        if (colon != std::string_view::npos &&
            (wknet::AsciiEqualsIgnoringCase(name, "proxy-authorization") ||
             wknet::AsciiEqualsIgnoringCase(name, "authorization"))) {
            const std::string_view value = wknet::TrimBlanks(line.substr(colon + 1));
            // "Authorization: Basic dXNlcg==" becomes "Authorization: Basic ***".
            out +=
                std::string(name) + ": " + std::string(value.substr(0, value.find(' '))) + " ***";
        } else {
            out += line;
        }
        out += '\n';
    }
    return out;
}

} // namespace

void Printer::Out(std::string_view line) {
    if (FJson)
        FKept.emplace_back(line);
    else
        Write(Stream::Out, Clean(line) + '\n');
}

void Printer::Err(std::string_view line) const {
    Write(Stream::Err, Clean(line) + '\n');
}

void Printer::Report(std::string_view outcome, int code, nlohmann::json object,
                     const std::string* document) {
    object["outcome"] = outcome;
    object["exit"] = code;
    // With no kept line, "line" is null. After "a", "b", "c" it is "c" and "steps" is ["a", "b"];
    // a single line gives no "steps" at all.
    object["line"] = FKept.empty() ? nlohmann::json() : nlohmann::json(FKept.back());
    if (FKept.size() > 1)
        object["steps"] = std::vector<std::string>(FKept.begin(), FKept.end() - 1);
    FKept.clear();
    Json(std::move(object), document);
}

void Printer::Lines(Stream stream, std::string_view prefix, std::string_view text) const {
    std::string out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Removed before Clean, which would show it as a visible escape at the end of each CR LF
        // line.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        out += std::string(prefix) + Clean(line) + '\n';
    }
    Write(stream, out);
}

void Printer::RequestHead(std::string_view head) const {
    Lines(Stream::Err, "> ", WithoutCredentials(head));
}

// Cleaned and written a piece at a time: an answer of control characters would otherwise take
// four times its size at once.
void Printer::Body(Stream stream, const std::string& body) const {
    // An empty body prints nothing, not even the closing line break.
    if (body.empty())
        return;
    // Redacted whole, before the cutting below, since a secret lying across two pieces would match
    // in neither.
    const std::string redacted = FRedact.Apply(body);
    constexpr std::size_t kPiece = 64 * 1024;
    std::string out;
    for (std::size_t at = 0; at < redacted.size();) {
        std::size_t end = std::min(redacted.size(), at + kPiece);
        // A character's UTF-8 bytes stay in one piece.
        while (end < redacted.size() && (static_cast<unsigned char>(redacted[end]) & 0xC0) == 0x80)
            ++end;
        out.clear();
        // As no piece ends inside a character, Escape sees both bytes of a two-byte C1 control
        // together.
        Escape(std::string_view(redacted).substr(at, end - at), out);
        Write(stream, out);
        at = end;
    }
    if (!body.ends_with('\n'))
        Write(stream, "\n");
}

void Printer::KnowSecrets(const std::vector<std::string>& urls) {
    for (const std::string& url : urls)
        FDocumentRedact.AddUrl(url);
}

void Printer::Document(std::string_view document) const {
    std::cout << std::flush;
#ifdef _WIN32
    // Text mode would turn each line feed into CR LF.
    const int mode = _setmode(_fileno(stdout), _O_BINARY);
#endif
    Write(Stream::Out, FDocumentRedact.Apply(document));
    // The document has to leave the buffer while the stream is still in binary mode.
    std::cout << std::flush;
#ifdef _WIN32
    _setmode(_fileno(stdout), mode);
#endif
}

void Printer::Raw(std::string_view text) const {
    Write(Stream::Out, text);
}

void Printer::Json(nlohmann::json value, const std::string* document) const {
    // An explicit stack instead of recursion, so deep nesting cannot exhaust the call stack. The
    // pointers stay valid because strings are replaced in place and no container changes size.
    std::vector<nlohmann::json*> pending{&value};
    while (!pending.empty()) {
        nlohmann::json* next = pending.back();
        pending.pop_back();
        if (next->is_string())
            *next = FRedact.Apply(next->get_ref<const std::string&>());
        else if (next->is_structured())
            for (nlohmann::json& member : *next)
                pending.push_back(&member);
    }
    // Added after the walk, so that only the document's own redactor touches it.
    if (document != nullptr)
        value["document"] = FDocumentRedact.Apply(*document);
    // Bytes that are not valid UTF-8 become replacement characters; by default dump would throw on
    // them.
    Write(Stream::Out, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n');
}

bool Printer::OutputWritten() {
    // Without the flush, bytes still buffered could fail later, unnoticed.
    std::cout.flush();
    return static_cast<bool>(std::cout);
}

std::string Printer::Clean(std::string_view text) const {
    // Redaction comes first because escaping could alter a secret's characters, and it would no
    // longer match.
    const std::string redacted = FRedact.Apply(text);
    std::string out;
    out.reserve(redacted.size());
    Escape(redacted, out);
    return out;
}

void Printer::Escape(std::string_view redacted, std::string& out) {
    for (std::size_t i = 0; i < redacted.size(); ++i) {
        const auto c = static_cast<unsigned char>(redacted[i]);
        if (c == '\r') {
            out += "\\r";
        } else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            out += "\\x";
            out += wknet::HexDigit(c >> 4);
            out += wknet::HexDigit(c);
        } else if (c == 0xC2 && i + 1 < redacted.size() &&
                   static_cast<unsigned char>(redacted[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(redacted[i + 1]) <= 0x9F) {
            // C1 controls, which some terminals obey as they do ESC sequences.
            const auto code = static_cast<unsigned char>(redacted[++i]);
            out += "\\u00";
            out += wknet::HexDigit(code >> 4);
            out += wknet::HexDigit(code);
        } else {
            out += static_cast<char>(c);
        }
    }
}

} // namespace wksend
