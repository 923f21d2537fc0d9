#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace wknet {
struct HttpExchange;
}

namespace wksend {

struct Outcome;

// The one place that decides whether a post is tried again. Another try is made only where the
// post cannot have been taken:
//
// | what happened                                   | tried again                           |
// |-------------------------------------------------|---------------------------------------|
// | 429 Too Many Requests, 503 Service Unavailable  | yes (not when Retry-After asks for    |
// |                                                 | more than the longest wait)           |
// | 500, 502, 504                                   | only with serverErrors: the service   |
// |                                                 | or its gateway had the post, which    |
// |                                                 | may then arrive twice                 |
// | any other answer                                | no                                    |
// | no name, no connection, a timeout or a lost     | yes, while the request had not begun  |
// | connection before the request went out          | to go out                             |
// | anything after the request began to go out      | no                                    |
// | the proxy's own answer (407, 403, any status)   | no: each try is another login         |
// | a certificate or TLS failure                    | no                                    |
struct RetryPolicy {
    unsigned retries = 0;      // how many more tries at most
    bool serverErrors = false; // --retry-may-duplicate
};

// Why another try may go differently ("503 Service Unavailable", the connection refused);
// nothing when the table above says no. `failureText` is the client's text of a failed exchange.
std::optional<std::string> RetryReason(const wknet::HttpExchange& exchange, const Outcome& outcome,
                                       const std::string& failureText, const RetryPolicy& policy);

// The wait before retry number `retry` (1 for the first): 1 s doubling up to kLongestRetryWait,
// or longer where Retry-After asks, then lengthened by `lengthening` (0 to 0.25) of itself so
// that many jobs throttled together do not retry in step.
std::chrono::milliseconds RetryWait(unsigned retry, std::optional<long> retryAfter,
                                    double lengthening);

} // namespace wksend
