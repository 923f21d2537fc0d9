#include "outcome.h"

#include "ascii.h"
#include "http_client.h"
#include "response_text.h"
#include "text_codec.h"

#include <charconv>

namespace wksend {
namespace {

using wknet::TextCodec;

constexpr std::string_view kDeliveryFailed = "Webhook message delivery failed";

// Only the delta-seconds form; an HTTP date counts as not said.
std::optional<long> RetryAfter(const wknet::HttpExchange& exchange) {
    for (const std::string& line : exchange.HeaderLines) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos ||
            !wknet::AsciiEqualsIgnoringCase(std::string_view(line).substr(0, colon), "retry-after"))
            continue;
        const std::string_view value = wknet::TrimBlanks(std::string_view(line).substr(colon + 1));
        long seconds = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), seconds);
        if (error == std::errc() && end == value.data() + value.size() && seconds >= 0)
            return seconds;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

Outcome Judge(const wknet::HttpExchange& exchange, const std::u16string& result) {
    Outcome outcome;
    if (!exchange.Answered) {
        outcome.code = kFailed;
        outcome.line = "Failed: " + TextCodec::Utf16ToUtf8(result);
        return outcome;
    }
    outcome.body =
        TextCodec::Utf16ToUtf8(wknet::ResponseText::Decode(exchange.Body, exchange.ContentType));
    const std::string& status = exchange.StatusLine;
    if (exchange.Status == 429) {
        outcome.code = kThrottled;
        outcome.retryAfter = RetryAfter(exchange);
        outcome.line = "Throttled by the service: " + status +
                       (outcome.retryAfter ? "; it asks to retry after " +
                                                 std::to_string(*outcome.retryAfter) + " s"
                                           : "; it did not say when to retry");
    } else if (exchange.Status == 202) {
        outcome.code = kSent;
        outcome.line = "Accepted: " + status +
                       ". The service took the message; delivery to the channel is not confirmed.";
    } else if (exchange.Status >= 200 && exchange.Status <= 299 &&
               !outcome.body.starts_with(kDeliveryFailed)) {
        outcome.code = kSent;
        outcome.line = "Delivered: " + status;
    } else if (exchange.Status >= 200 && exchange.Status <= 299) {
        outcome.code = kRefused;
        outcome.line = "Refused by the service: " + status +
                       ", with a body that reports the "
                       "delivery failed";
    } else {
        outcome.code = kRefused;
        outcome.line = "Refused by the service: " + status;
    }
    return outcome;
}

} // namespace wksend
