#pragma once

#include "checks.h"
#include "compose.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wkgate {
class Redactor;
}

namespace wksend {

// The largest card file (or card on standard input) that is read: well above the service's
// 28,672 bytes, so that the checks can still say by how much a card is over.
inline constexpr std::size_t kLargestCardFile = 1024 * 1024;
// The deepest nesting a card file may have. With the size bound this keeps what the checks and
// the template filling build of it under about 32 MiB; no real card comes near it.
inline constexpr std::size_t kDeepestCardFile = 1000;

using VariableLookup = std::function<std::optional<std::string>(const std::string&)>;

// What to post, as the command line asks for it.
struct MessageRequest {
    wkcards::CardRequest compose; // its text is --text, with or without a card
    std::optional<std::string> card;
    std::vector<std::string> variables;
    bool convert = false; // the card is a MessageCard, to post as an Adaptive Card
};

// What the document is: the card file as given, a card built from the options, the
// {"text": ...} message, or the card file's MessageCard converted.
enum class Format { File, Card, Text, Converted };
// "file", "card", "text", "converted", as --json names them.
std::string_view FormatName(Format format);
// What the format is, in words, for -v and --dry-run.
std::string FormatText(Format format);

// What the client sends, the UTF-8 bytes that the checks read too, and what making it found.
struct Message {
    std::string document;
    Format format = Format::Text;
    std::vector<wkcards::Finding> findings;
    std::map<std::string, std::string> variables; // --var's values, read once
};

// The request with "--text -" replaced by the text on standard input, up to kLargestCardFile
// bytes, without its last line breaks. Throws UsageError when it cannot be read or is larger.
MessageRequest WithTextInput(MessageRequest request);

// The document to post: the card file (filled as a template), a card built from the options,
// or the text message; the built card for a workflow's URL, which drops a bare text. With
// `convert`, the filled card file's MessageCard as an Adaptive Card, with a note for each thing
// it leaves out. Throws UsageError for input that cannot be used: a card file that cannot be
// read, is over the bounds above or is not UTF-8 (or, to convert, no MessageCard), standard input
// closed, a malformed option.
Message BuildMessage(const MessageRequest& request, wkcards::ServiceKind kind,
                     const VariableLookup& environment);

// The webhook's and the proxy's own secrets never go into a message: it is posted to everyone in
// the channel. Throws UsageError naming the option (or the card) that holds one, raw,
// percent-encoded or JSON-escaped; the value is not shown.
void RefuseSecrets(const wkgate::Redactor& secrets, const MessageRequest& request,
                   const Message& message);

} // namespace wksend
