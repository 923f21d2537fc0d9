#pragma once

#include "checks.h"

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wksink {

// What a post to the sink was, as the server read it.
struct Post {
    std::string method;
    std::string path;  // without the query
    std::string query; // without the '?', undecoded
    std::string body;
    std::string contentType{}; // the Content-Type header as sent; empty without one

    // The request target as it arrived: the path, and "?" and the query when there is one.
    std::string Target() const { return path + (query.empty() ? "" : "?" + query); }
};

// A query parameter as the service reads it, undecoded: "&" alone separates, so that "&amp;sig="
// pasted from a page names a parameter "amp;sig" and no "sig". Nothing where there is none.
std::optional<std::string_view> Parameter(std::string_view query, std::string_view name);

// The answer the sink gives, in the service's form.
struct Answer {
    int status = 202;
    std::string reason = "Accepted";
    std::string contentType; // empty without a body
    std::string body;
    std::optional<long> retryAfter; // seconds, for a Retry-After header
};

// The flow's verdict, on webhook-send's card rules.
using wkcards::Run;
using wkcards::Verdict;
using wkcards::VerdictName;

// The faults a user asks for, for trying a pipeline's retries: the next posts are answered with
// 429 (with Retry-After) or 503 before anything else is looked at.
struct Faults {
    unsigned throttled = 0;   // posts still to answer with 429
    long retryAfter = 1;      // seconds, in those answers
    unsigned unavailable = 0; // posts still to answer with 503
};

// A workflow's trigger with its default flow ("post a card in a chat or channel") behind it, and
// the legacy service's retired path, answering as the service does. Not thread-safe: the server
// takes one post at a time.
class Service {
public:
    // The posting step takes this many posts in this window; past it the runs fail.
    static constexpr std::size_t kPostsPerWindow = 25;
    static constexpr std::chrono::minutes kPostingWindow{5};

    // `workflowId` and `sig` make the sink's own URL; with `respond` the flow has a Response
    // action: it answers 200 once the card is posted, or the posting step's failure.
    Service(std::string workflowId, std::string sig, bool respond, Faults faults = {});

    // The path and query of the sink's workflow URL, and of a legacy-shaped one.
    std::string WorkflowTarget() const;
    std::string LegacyTarget() const;

    // The answer to one post, and what the run then does. `now` places it in the posting step's
    // window.
    std::pair<Answer, Run>
    Take(const Post& post,
         std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    std::pair<Answer, Run> TakeWorkflowPost(const Post& post,
                                            std::chrono::steady_clock::time_point now);

    std::string FWorkflowId;
    std::string FSig;
    bool FRespond;
    Faults FFaults;
    std::deque<std::chrono::steady_clock::time_point> FPosted; // the window's posts
};

} // namespace wksink
