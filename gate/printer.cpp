#include "printer.h"

#include "ascii.h"
#include "text_codec.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <algorithm>
#include <iostream>
#include <vector>

namespace wkgate {
namespace {

std::ostream& StreamOf(Stream stream) {
    return stream == Stream::Out ? std::cout : std::cerr;
}

// Writes UTF-8 text; on a Windows console as UTF-16, since bytes would be read in the console's
// code page. A pipe or a file gets the bytes.
bool Write(Stream stream, std::string_view text) {
#ifdef _WIN32
    const HANDLE handle =
        GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode)) {
        StreamOf(stream).flush();
        const std::u16string wide = wknet::TextCodec::Utf8ToUtf16(text);
        const auto* units = reinterpret_cast<const wchar_t*>(wide.data());
        for (std::size_t done = 0; done < wide.size();) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
            if (!WriteConsoleW(handle, units + done, chunk, &written, nullptr) || written == 0)
                return false;
            done += written;
        }
        return true;
    }
#endif
    std::ostream& out = StreamOf(stream);
    out << text;
    if (stream == Stream::Err)
        out.flush();
    return static_cast<bool>(out);
}

// Control characters as escapes, tabs and line feeds kept; appended to `out`.
void Escape(std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            out += "\\r";
        } else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            out += "\\x";
            out += wknet::HexDigit(c >> 4);
            out += wknet::HexDigit(c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // C1 controls, which some terminals obey as they do ESC sequences.
            const auto code = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += wknet::HexDigit(code >> 4);
            out += wknet::HexDigit(code);
        } else {
            out += static_cast<char>(c);
        }
    }
}

// Where a cut at or before `at` keeps each character's UTF-8 bytes together.
std::size_t CharacterBoundary(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return text.size();
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

// The request head with the value of each authorization header replaced, its scheme kept:
// whatever encodes a credential (Base64 for Basic) never reaches the output. A line may stand
// behind the "> " or "< " of a transcript.
std::string WithoutCredentials(std::string_view head) {
    std::string out;
    while (!head.empty()) {
        const std::size_t end = head.find('\n');
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 1);
        const std::size_t skip = line.starts_with("> ") || line.starts_with("< ") ? 2 : 0;
        const std::size_t colon = line.find(':');
        const std::string_view name = colon == std::string_view::npos || colon < skip
                                          ? std::string_view{}
                                          : line.substr(skip, colon - skip);
        if (wknet::AsciiEqualsIgnoringCase(name, "proxy-authorization") ||
            wknet::AsciiEqualsIgnoringCase(name, "authorization")) {
            const std::string_view value = wknet::TrimBlanks(line.substr(colon + 1));
            out += std::string(line.substr(0, colon)) + ": " +
                   std::string(value.substr(0, value.find(' '))) + " ***";
        } else {
            out += line;
        }
        out += '\n';
    }
    return out;
}

} // namespace

Printer::Printer()
    : FSink([](Stream stream, std::string_view text) { return Write(stream, text); }) {}

// The gate. Secrets are hidden in the whole text before it is cut into pieces, so that no piece
// boundary splits one; lines are escaped and written a piece at a time, since an answer of
// control characters would otherwise take four times its size at once.
void Printer::Emit(Stream stream, std::string_view text, Form form) const {
    const std::string redacted = FRedact.Apply(text);
    bool written = true;
    if (form == Form::Raw) {
        written = FSink(stream, redacted);
    } else {
        constexpr std::size_t kPiece = 64 * 1024;
        std::string piece;
        for (std::size_t at = 0; at < redacted.size() && written;) {
            const std::size_t end = std::max(at + 1, CharacterBoundary(redacted, at + kPiece));
            piece.clear();
            Escape(std::string_view(redacted).substr(at, end - at), piece);
            written = FSink(stream, piece);
            at = end;
        }
    }
    if (!written && stream == Stream::Out)
        FOutFailed = true;
}

void Printer::Line(Stream stream, std::string_view line) const {
    Emit(stream, std::string(line) + '\n', Form::Line);
}

void Printer::Lines(Stream stream, std::string_view prefix, std::string_view text) const {
    std::string out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        out += std::string(prefix) + std::string(line) + '\n';
    }
    Emit(stream, out, Form::Line);
}

void Printer::RequestHead(std::string_view head) const {
    Lines(Stream::Err, "> ", WithoutCredentials(head));
}

void Printer::Transcript(std::string_view lines) const {
    Lines(Stream::Err, "", WithoutCredentials(lines));
}

// Only as much of the body is redacted as can reach into the part shown: every secret that
// starts there ends within the longest secret's length of it.
std::string Printer::ShownBody(const std::string& body) const {
    if (body.size() <= kShownAnswerBytes)
        return FRedact.Apply(body);
    std::string redacted =
        FRedact.Apply(std::string_view(body).substr(0, kShownAnswerBytes + FRedact.Longest()));
    redacted.resize(CharacterBoundary(redacted, std::min(redacted.size(), kShownAnswerBytes)));
    return redacted;
}

void Printer::Body(Stream stream, const std::string& body) const {
    if (body.empty())
        return;
    std::string shown = ShownBody(body);
    if (!shown.ends_with('\n'))
        shown += '\n';
    if (body.size() > kShownAnswerBytes)
        shown += "(the answer's body is " + std::to_string(body.size()) + " bytes; the first " +
                 std::to_string(kShownAnswerBytes) + " are shown)\n";
    Emit(stream, shown, Form::Line);
}

void Printer::Raw(std::string_view text) const {
#ifdef _WIN32
    // Text mode would turn each line feed into CR LF: the bytes are the document's.
    std::cout << std::flush;
    const int out = _fileno(stdout);
    const int mode = out >= 0 ? _setmode(out, _O_BINARY) : -1;
#endif
    Emit(Stream::Out, text, Form::Raw);
#ifdef _WIN32
    std::cout << std::flush;
    if (mode != -1)
        (void)_setmode(out, mode);
#endif
}

void Printer::Json(nlohmann::json value) const {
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
    // Every text in it is redacted; the gate then sees the object as written, escapes and all.
    Emit(Stream::Out, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n',
         Form::Raw);
}

bool Printer::OutputWritten() const {
    std::cout.flush();
    return !FOutFailed && static_cast<bool>(std::cout);
}

} // namespace wkgate
