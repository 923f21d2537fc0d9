#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wkcards {

// A MessageCard, the legacy connectors' format, as an Adaptive Card 1.4 in the message envelope
// that a workflow's default flow posts.
struct Conversion {
    std::string document;
    // What the MessageCard had that the Adaptive Card does not, or has otherwise: one line each,
    // "the button \"Approve\" calls an HTTP endpoint, ...; left out".
    std::vector<std::string> notes;
};

// The conversion, member by member, of a document that is a MessageCard; nothing for any other
// document. The work grows with the document's size: only the format's own members are walked,
// however deep anything else nests. `indent` as nlohmann's dump takes it: -1 compact.
std::optional<Conversion> ConvertMessageCard(std::string_view document, int indent = -1);

} // namespace wkcards
