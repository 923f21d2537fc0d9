#pragma once

#include "checks.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace wknet {
struct HttpExchange;
}

namespace wksend {

// Exit codes a shell or a CI job can act on.
enum ExitCode : int {
    kSent = 0,      // delivered, or accepted for delivery
    kRefused = 1,   // the service said no; also: --check found what it would say no to
    kUsage = 2,     // the command line, the URL or the document could not be used; nothing sent
    kFailed = 3,    // no answer: name lookup, connection, TLS, timeout, broken or oversized answer
    kThrottled = 4, // 429
    kServiceFailed = 5, // 5xx: the service failed, which a later try may not meet
};

// The longest that --retry waits before trying again, before its random lengthening.
inline constexpr long kLongestRetryWait = 60;

enum class Kind { Delivered, Accepted, Refused, Throttled, ServiceFailed, Failed };

struct Outcome {
    ExitCode code = kFailed;
    Kind kind = Kind::Failed;
    std::string line;               // what happened, in plain words
    std::string body;               // the answer's body as text, when there is one
    std::optional<long> retryAfter; // seconds, for a 429 that said; at most kLongestRetryWait
                                    // when what it said is too large to hold
    bool waitTooLong = false;       // Retry-After asks for more than kLongestRetryWait
    long status = 0;                // the answer's, when there was one
    std::string statusLine;
    std::optional<std::string> hint; // see Hint
    int attempts = 0;                // the exchanges a send made, retries included
};

// Reads one exchange: the record the client filled in, and the client's result text. `now`
// is what a Retry-After date is measured from.
Outcome Judge(const wknet::HttpExchange& exchange, const std::string& result,
              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// What a hint may say about the post it follows.
struct HintContext {
    wkcards::ServiceKind kind = wkcards::ServiceKind::Unknown;
    bool urlHasSig = false;                  // the URL carries a "sig" parameter
    std::string guide = "docs/workflows.md"; // where the user finds the guide to workflows
    bool proxyGiven = false;
    std::string environmentProxy; // the name of a proxy variable that is set, which is not used
};
// What an answer the service is known to give means and what to do about it, in one line;
// nothing where the answer is not one it is known to give. Read from the error code in a JSON
// body where there is one, never guessed from its wording.
std::optional<std::string> Hint(const wknet::HttpExchange& exchange, const Outcome& outcome,
                                const HintContext& context);

// A status or header line as text: its bytes read as Latin-1, as the client reads them, so that
// a C1 control among them becomes a character the printing makes visible.
std::string HeaderText(std::string_view line);

// "delivered", "accepted", ... as --json names them.
std::string_view KindName(Kind kind);

// Seconds from `now` to an HTTP date in any of the three forms RFC 9110 has recipients read;
// nothing when the text is not one. A date in the past is 0.
std::optional<long long> SecondsUntilHttpDate(std::string_view date,
                                              std::chrono::system_clock::time_point now);

} // namespace wksend
