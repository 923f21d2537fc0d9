#pragma once

#include "redact.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace wkgate {

enum class Stream { Out, Err };

// The one gate every byte the program prints passes: Emit hides the secrets the redactor knows
// and, for lines, makes control characters visible so that nothing an answer holds can drive the
// terminal. Text is UTF-8; on a Windows console it is written as UTF-16 through the console's own
// call, so that no code page garbles it.
class Printer {
public:
    // Where the bytes go; by default standard output and standard error. Returns false when they
    // could not be written.
    using Sink = std::function<bool(Stream, std::string_view)>;

    Printer();

    Redactor& Redact() noexcept { return FRedact; }
    const Redactor& Redact() const noexcept { return FRedact; }
    void SetSink(Sink sink) { FSink = std::move(sink); }

    // A line: secrets hidden, control characters as escapes (tabs and line feeds kept).
    void Line(Stream stream, std::string_view line) const;
    // Each line of the text behind a prefix, without its line end.
    void Lines(Stream stream, std::string_view prefix, std::string_view text) const;
    // A request's head as sent, on standard error behind "> ", with the value of every
    // authorization header hidden (its scheme kept): no encoding of a credential is shown.
    void RequestHead(std::string_view head) const;
    // Lines already behind "> " and "< " (a proxy tunnel's), masked the same way.
    void Transcript(std::string_view lines) const;
    // What is shown of an answer's body: at most kShownAnswerBytes of it, secrets hidden first so
    // that the cut cannot split one, then a line that gives the whole size where it was cut.
    void Body(Stream stream, const std::string& body) const;
    // Bytes as they stand (a document, a sample, the help), secrets hidden: a document that holds
    // one is refused before it gets here, so a document passes unchanged.
    void Raw(std::string_view text) const;
    // One JSON object on a line of standard output, every text in it with the secrets hidden.
    void Json(nlohmann::json value) const;

    // The part of an answer's body that is shown, with its secrets hidden.
    std::string ShownBody(const std::string& body) const;

    // Whether everything meant for standard output reached it.
    bool OutputWritten() const;

private:
    enum class Form { Line, Raw };
    void Emit(Stream stream, std::string_view text, Form form) const;

    Redactor FRedact;
    Sink FSink;
    mutable bool FOutFailed = false;
};

// The most of an answer's body that is shown, as text or in --json.
inline constexpr std::size_t kShownAnswerBytes = 64 * 1024;

} // namespace wkgate
