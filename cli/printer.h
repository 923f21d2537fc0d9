#pragma once

#include "redact.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace wksend {

enum class Stream { Out, Err };

// Every line the program prints goes through here: secrets hidden, and nothing an answer holds
// can drive the terminal. Text is UTF-8; on a Windows console it is written as UTF-16 through
// the console's own call, so that no code page garbles it.
class Printer {
public:
    Redactor& Redact() noexcept { return FRedact; }

    // With --json, standard output carries one object and nothing else: the lines meant for it
    // are kept for the object instead (see Report).
    void SetJson(bool json) noexcept { FJson = json; }
    bool JsonMode() const noexcept { return FJson; }

    void Out(std::string_view line);
    void Err(std::string_view line) const;
    // The one object for an outcome that has no exchange behind it: its last kept line is the
    // "line", the ones before it the "steps"; a document as Json carries it.
    void Report(std::string_view outcome, int code, nlohmann::json object,
                const std::string* document = nullptr);
    // Each line of the text behind a prefix, without its line end.
    void Lines(Stream stream, std::string_view prefix, std::string_view text) const;
    // A request's head as sent, on standard error behind "> ", with the value of every
    // authorization header hidden (its scheme kept): no encoding of a credential is shown.
    void RequestHead(std::string_view head) const;
    // An answer's body, ended by a line break whether or not it had one.
    void Body(Stream stream, const std::string& body) const;

    // Only the secrets of the URLs in use, for a document the user asked to see whole: the other
    // URLs on the command line (a link's, an image's) are part of it.
    void KnowSecrets(const std::vector<std::string>& urls);
    // The document's bytes as they would be posted, with nothing added.
    void Document(std::string_view document) const;
    // A text of the program's own (a sample), as it is.
    void Raw(std::string_view text) const;
    // One JSON object on a line, every text in it with the secrets hidden; a document under
    // "document" as Document shows it.
    void Json(nlohmann::json value, const std::string* document = nullptr) const;

    // Whether everything meant for standard output reached it.
    static bool OutputWritten();

private:
    // Control characters are shown as escapes; tabs and line feeds are kept.
    std::string Clean(std::string_view text) const;
    // The same for a text already redacted, appended to `out`.
    static void Escape(std::string_view redacted, std::string& out);

    Redactor FRedact;
    Redactor FDocumentRedact;
    bool FJson = false;
    std::vector<std::string> FKept;
};

} // namespace wksend
