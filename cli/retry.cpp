/*
 * Decides after an exchange whether the same post may go out again, and how long to wait first.
 * Neither function keeps state, so the caller counts the tries and draws the random lengthening.
 */
#include "retry.h"

#include "http_client.h"
#include "http_errors.h"
#include "outcome.h"

#include <algorithm>
#include <cmath>

namespace wksend {

std::optional<std::string> RetryReason(const wknet::HttpExchange& exchange, const Outcome& outcome,
                                       const std::string& failureText, const RetryPolicy& policy) {
    if (exchange.Answered) {
        const long status = exchange.Status;
        const bool passing = status == 429 || status == 503;
        const bool serverError = status == 500 || status == 502 || status == 504;
        if (!(passing || (serverError && policy.serverErrors)) || outcome.waitTooLong)
            return std::nullopt;
        // Without the protocol's name: "503 Service Unavailable".
        const std::string_view line = outcome.statusLine;
        const std::size_t space = line.find(' ');
        return std::string(space == std::string_view::npos ? line : line.substr(space + 1));
    }
    if (exchange.RequestSent || !wknet::ConnectionFailed(exchange.Failure))
        return std::nullopt;
    // Only a connection that failed before anything was sent gets this far.
    return failureText;
}

std::chrono::milliseconds RetryWait(unsigned retry, std::optional<long> retryAfter,
                                    double lengthening) {
    long seconds = kLongestRetryWait;
    // Testing the number first keeps the shift small: retry 3 gives 1 << 2 = 4 s before the cap.
    if (retry <= 6) // 2^6 s is past the longest already
        seconds = std::min(kLongestRetryWait, 1L << (retry == 0 ? 0 : retry - 1));
    // Retry-After can lengthen the wait, not shorten it.
    if (retryAfter)
        seconds = std::max(seconds, std::min(*retryAfter, kLongestRetryWait));
    // Applied after the cap, so a wait may exceed it by up to a quarter: 4 s with 0.25 gives 5000
    // ms.
    const double factor = 1 + std::clamp(lengthening, 0.0, 0.25);
    return std::chrono::milliseconds(std::llround(static_cast<double>(seconds) * 1000 * factor));
}

} // namespace wksend
