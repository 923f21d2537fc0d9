#pragma once

#include "checks.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wkcards {

// A MessageCard's conversion as the page shows it: the converted document to draw beside the
// arrival (none where the arrival's own body is the conversion, as webhook-send --convert posts
// it), and what it left out.
struct PageConversion {
    std::optional<std::string> document;
    std::vector<std::string> notes;
};

// One arrival as the page's script reads it: webhook-sink's list and a preview give it the same
// fields. `body` is the body as shown; `bytes` the size of the body as it arrived.
struct PageArrival {
    std::string time;
    std::string method;
    std::string target;
    std::string head;
    std::string body;
    std::size_t bytes = 0;
    std::string answer;
    std::string answerBody;
    Run run;
    std::optional<PageConversion> conversion{};
};
// The page's object for it, without its "seq" (its number among the arrivals).
nlohmann::json PageRecord(const PageArrival& arrival);

// One HTML file that draws the document as the channel would, with the verdict of a workflow's
// default flow: the page of webhook-sink with the renderer inlined and the document in it, so
// that it opens anywhere without a server and loads nothing from elsewhere.
std::string PreviewPage(std::string_view document, const Run& run,
                        const std::optional<PageConversion>& conversion = std::nullopt);

} // namespace wkcards
