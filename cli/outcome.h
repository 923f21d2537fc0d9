#pragma once

#include <optional>
#include <string>

namespace wknet {
struct HttpExchange;
}

namespace wksend {

// Exit codes a shell or a CI job can act on.
enum ExitCode : int {
    kSent = 0,      // delivered, or accepted for delivery
    kRefused = 1,   // the service said no; also: --check found what it would say no to
    kUsage = 2,     // the command line, the URL or the document could not be used
    kFailed = 3,    // no answer: URL, name lookup, connection, TLS, broken answer
    kThrottled = 4, // 429
};

struct Outcome {
    ExitCode code = kFailed;
    std::string line;               // what happened, in plain words
    std::string body;               // the answer's body as text, when there is one
    std::optional<long> retryAfter; // seconds, for a 429 that said
};

// Reads one exchange: the record the client filled in, and the client's result text.
Outcome Judge(const wknet::HttpExchange& exchange, const std::u16string& result);

} // namespace wksend
