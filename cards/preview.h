#pragma once

#include "checks.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace wkcards {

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
};
// The page's object for it, without its "seq" (its number among the arrivals).
nlohmann::json PageRecord(const PageArrival& arrival);

// One HTML file that draws the document as the channel would, with the verdict of a workflow's
// default flow: the page of webhook-sink with the renderer inlined and the document in it, so
// that it opens anywhere without a server and loads nothing from elsewhere.
std::string PreviewPage(std::string_view document, const Run& run);

} // namespace wkcards
