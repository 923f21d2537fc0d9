#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wkcards {

// The command line, or what it names, cannot be used; nothing is sent. The text names what.
struct UsageError {
    std::string text;
};

// What the card options ask for, each value exactly as typed (UTF-8). The repeatable ones keep
// their "NAME=VALUE" form until the card is built, so that a malformed one is named as given.
struct CardRequest {
    std::optional<std::string> title;
    std::optional<std::string> text;
    std::vector<std::string> facts;    // NAME=VALUE
    std::vector<std::string> links;    // TEXT=URL
    std::vector<std::string> mentions; // NAME=ID
    std::optional<std::string> image;
    std::optional<std::string> imageAlt; // what the image shows, for a screen reader
    std::optional<std::string> style;    // good, warning, attention or accent

    // Whether anything but the text asks for a card.
    bool AsksForCard() const;
};

// The message envelope that a workflow's default flow posts, holding an Adaptive Card 1.4 built
// from the request: compact as it goes on the wire, or indented for a person to edit. Throws
// UsageError naming the option that cannot be used.
std::string BuildCard(const CardRequest& request, int indent = -1);
// The message envelope around one Adaptive Card, as the default flow expects it.
std::string MessageEnvelope(nlohmann::ordered_json card, int indent = -1);

// The values of --var NAME=VALUE and --var NAME, the latter from `environment` (nothing when it
// has no such variable). Throws UsageError for a malformed name or a value that is not UTF-8. A
// name given twice takes its last value.
std::map<std::string, std::string>
ReadVariables(const std::vector<std::string>& given,
              const std::function<std::optional<std::string>(const std::string&)>& environment);

// The names of the {{NAME}} placeholders in the JSON string values of `document`; none when it
// is not JSON.
std::set<std::string> Placeholders(std::string_view document);

// Fills each {{NAME}} (or {{ NAME }}) inside the JSON string values of `document` with its
// value, JSON-escaped so that no value can change the document's structure; keys and everything
// outside strings keep their bytes. Throws UsageError when the document is not JSON or a
// placeholder has no value. `unused` gets the names no placeholder asked for.
std::string FillTemplate(std::string_view document,
                         const std::map<std::string, std::string>& values,
                         std::vector<std::string>& unused);

} // namespace wkcards
