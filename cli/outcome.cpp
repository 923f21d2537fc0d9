#include "outcome.h"

#include "ascii.h"
#include "curl_library.h"
#include "http_client.h"
#include "http_errors.h"
#include "json_reader.h"
#include "response_text.h"
#include "text_codec.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <iterator>
#include <limits>

namespace wksend {
using wkcards::ServiceKind;

namespace {

using wknet::TextCodec;

constexpr std::string_view kDeliveryFailed = "Webhook message delivery failed";
constexpr std::string_view kDeliveryThrottled = "HTTP error 429";

struct RetryAfterValue {
    long seconds = 0;
    bool tooLong = false; // more than can be held; seconds is then kLongestRetryWait
};

// Both forms RFC 9110 allows: delta-seconds and an HTTP date. Nothing when the answer has no
// such header or its value is neither.
std::optional<RetryAfterValue> RetryAfter(const wknet::HttpExchange& exchange,
                                          std::chrono::system_clock::time_point now) {
    for (const std::string& line : exchange.HeaderLines) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos ||
            !wknet::AsciiEqualsIgnoringCase(std::string_view(line).substr(0, colon), "retry-after"))
            continue;
        const std::string_view value = wknet::TrimBlanks(std::string_view(line).substr(colon + 1));
        const bool digits = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
            return wknet::IsAsciiDigit(c);
        });
        if (digits) {
            long seconds = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (error == std::errc::result_out_of_range)
                return RetryAfterValue{kLongestRetryWait, true};
            return RetryAfterValue{seconds, false};
        }
        if (const auto seconds = SecondsUntilHttpDate(value, now)) {
            if (*seconds > std::numeric_limits<long>::max())
                return RetryAfterValue{kLongestRetryWait, true};
            return RetryAfterValue{static_cast<long>(*seconds), false};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// A status line as the service sent it, without the blanks that an empty reason phrase leaves
// ("HTTP/1.1 202 ").
std::string StatusText(const wknet::HttpExchange& exchange) {
    return HeaderText(wknet::TrimBlanks(exchange.StatusLine));
}

} // namespace

std::optional<long long> SecondsUntilHttpDate(std::string_view date,
                                              std::chrono::system_clock::time_point now) {
    // libcurl's date parser reads the three forms and more: what RFC 9110 allows is a date that
    // begins with the day's name and, where a zone is written (all but asctime's form), GMT.
    if (date.empty() || !wknet::IsAsciiAlpha(date.front()) ||
        (date.find(',') != std::string_view::npos && !date.ends_with(" GMT")))
        return std::nullopt;
    const time_t at = wknet::CurlLibrary::Get().getdate(std::string(date).c_str(), nullptr);
    if (at == -1)
        return std::nullopt;
    const long long from =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return std::max(0LL, static_cast<long long>(at) - from);
}

Outcome Judge(const wknet::HttpExchange& exchange, const std::string& result,
              std::chrono::system_clock::time_point now) {
    Outcome outcome;
    if (!exchange.Answered) {
        outcome.code = kFailed;
        outcome.kind = Kind::Failed;
        outcome.line =
            "Failed: " + result +
            (exchange.RequestSent ? "; the request was sent, so it may have been delivered" : "");
        return outcome;
    }
    outcome.body = wknet::ResponseText::Decode(exchange.Body, exchange.ContentType);
    const std::string status = StatusText(exchange);
    outcome.status = exchange.Status;
    outcome.statusLine = status;
    if (exchange.Status == 429) {
        outcome.code = kThrottled;
        outcome.kind = Kind::Throttled;
        const auto retryAfter = RetryAfter(exchange, now);
        if (retryAfter) {
            outcome.retryAfter = retryAfter->seconds;
            outcome.waitTooLong = retryAfter->tooLong || retryAfter->seconds > kLongestRetryWait;
        }
        outcome.line =
            "Throttled by the service: " + status +
            (!retryAfter ? "; it did not say when to retry"
             : retryAfter->tooLong
                 ? "; it asks to wait longer than can be held (--retry waits at most " +
                       std::to_string(kLongestRetryWait) + " s)"
                 : "; it asks to retry after " + std::to_string(retryAfter->seconds) + " s");
    } else if (exchange.Status == 202) {
        outcome.code = kSent;
        outcome.kind = Kind::Accepted;
        outcome.line = "Accepted: " + status +
                       ". The service took the message; delivery to the channel is not confirmed.";
    } else if (exchange.Status >= 200 && exchange.Status <= 299 &&
               !outcome.body.starts_with(kDeliveryFailed)) {
        outcome.code = kSent;
        outcome.kind = Kind::Delivered;
        outcome.line = "Delivered: " + status;
    } else if (exchange.Status >= 200 && exchange.Status <= 299 &&
               outcome.body.find(kDeliveryThrottled) != std::string::npos) {
        // The legacy service took the post, then the channel throttled its delivery.
        outcome.code = kThrottled;
        outcome.kind = Kind::Throttled;
        outcome.line = "Throttled by the channel: " + status +
                       ", with a body that reports the delivery failed with HTTP error 429";
    } else if (exchange.Status >= 200 && exchange.Status <= 299) {
        outcome.code = kRefused;
        outcome.kind = Kind::Refused;
        outcome.line = "Refused by the service: " + status +
                       ", with a body that reports the "
                       "delivery failed";
    } else if (exchange.Status >= 500 && exchange.Status <= 599) {
        outcome.code = kServiceFailed;
        outcome.kind = Kind::ServiceFailed;
        outcome.line = "The service failed: " + status;
    } else {
        outcome.code = kRefused;
        outcome.kind = Kind::Refused;
        outcome.line = "Refused by the service: " + status;
    }
    return outcome;
}

std::string HeaderText(std::string_view line) {
    return TextCodec::Latin1ToUtf8(line);
}

namespace {

// Reads only as far as an error envelope goes: a top-level object, its "error" object and the
// "code" text in it. Deeper nesting, or a top level that is not an object, ends the reading, so
// that no answer costs more than one pass and a few levels of state.
class ErrorCodeReader final : public JsonReader {
public:
    std::string code;

    bool string(string_t& value) override {
        if (FDepth == 2 && FInError && FKey == "code")
            code = value;
        return FDepth > 0;
    }
    bool key(string_t& name) override {
        FKey = name;
        return true;
    }
    bool start_object(std::size_t) override { return Open(true); }
    bool start_array(std::size_t) override { return Open(false); }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }

private:
    static constexpr std::size_t kDeepest = 8;
    bool Open(bool object) {
        if (++FDepth > kDeepest || (FDepth == 1 && !object))
            return false;
        if (FDepth == 2)
            FInError = object && FKey == "error";
        return true;
    }
    bool Close() {
        if (FDepth-- == 2)
            FInError = false;
        return true;
    }
    std::size_t FDepth = 0;
    bool FInError = false;
    std::string FKey;
};

// The code of a workflow's error answer, {"error":{"code":"...","message":"..."}}, looked for
// only in an answer that says it is JSON (or says nothing and looks like an object), up to a
// size no envelope comes near.
std::string ErrorCode(const wknet::HttpExchange& exchange) {
    constexpr std::size_t kLargestEnvelope = 1024 * 1024;
    const std::string_view body = exchange.Body;
    const std::string type = wknet::AsciiLower(exchange.ContentType);
    const bool json = type.empty() ? wknet::TrimBlanks(body).starts_with('{')
                                   : type.find("json") != std::string::npos;
    if (!json || body.size() > kLargestEnvelope)
        return {};
    ErrorCodeReader reader;
    if (!nlohmann::json::sax_parse(body, &reader, nlohmann::json::input_format_t::json, true))
        return {};
    return reader.code;
}

// For an exchange that got no answer: a proxy the environment names but nothing uses, and a
// certificate from a CA the system does not know, which is what a TLS-inspecting proxy shows.
std::optional<std::string> FailureHint(const wknet::HttpExchange& exchange,
                                       const HintContext& context) {
    if (!context.proxyGiven && !context.environmentProxy.empty() &&
        wknet::ConnectionFailed(exchange.Failure))
        return context.environmentProxy +
               " names a proxy, which webhook-send does not use; if this network reaches the "
               "service only through it, give it with --proxy";
    // A minimal system may come without the trusted CAs: no certificate can be checked at all.
    if (exchange.Failure == wknet::FailureKind::NoTrustStore)
#ifdef _WIN32
        return "the trusted CAs cannot be read from Windows' certificate store";
#else
        return "this system has no trusted CAs to check the server's certificate with: install "
               "the package ca-certificates (as root: apt-get install ca-certificates), or name "
               "a folder of your own CAs, where openssl rehash has run, with SSL_CERT_DIR";
#endif
    // OpenSSL's verification results for a chain that ends at no trusted root: a self-signed
    // certificate (18, 19), an issuer not found here (2, 20), no issuer to verify the first
    // certificate with (21).
    static constexpr long kUnknownIssuer[] = {2, 18, 19, 20, 21};
    if (exchange.Failure == wknet::FailureKind::Verification &&
        std::find(std::begin(kUnknownIssuer), std::end(kUnknownIssuer),
                  exchange.CertificateVerifyResult) != std::end(kUnknownIssuer))
        return "the server's certificate comes from a CA that this system does not trust; a "
#ifdef _WIN32
               "TLS-inspecting proxy or firewall re-signs connections so: add its CA to "
               "Windows' trusted root certificates (certmgr.msc, or certutil -user -addstore "
               "Root FILE without administrator rights); never turn the check off";
#else
               "TLS-inspecting proxy or firewall re-signs connections so: add its CA to the "
               "system's trust store (Debian, as root: /usr/local/share/ca-certificates, then "
               "update-ca-certificates), or, without root, put it in a folder of your own, run "
               "openssl rehash there and name it with SSL_CERT_DIR; never turn the check off";
#endif
    return std::nullopt;
}

} // namespace

std::optional<std::string> Hint(const wknet::HttpExchange& exchange, const Outcome& outcome,
                                const HintContext& context) {
    if (!exchange.Answered)
        return FailureHint(exchange, context);
    const long status = exchange.Status;
    const std::string signedOnly =
        "the flow takes only callers signed in to the tenant (the URL has its \"sig\", so it "
        "was not cut); let \"Anyone\" call the trigger, or copy the URL again from the flow's "
        "trigger";
    const std::pair<std::string_view, std::string> kCodes[] = {
        {"TriggerInputSchemaMismatch",
         "the body does not match what the flow's trigger expects: the message envelope with "
         "Adaptive Card attachments (webhook-send --sample adaptive shows it); some flows also "
         "want \"contentUrl\" in each attachment (null is enough)"},
        {"InvalidRequestContent",
         "the body is not JSON; webhook-send --check names the line and column"},
        {"MissingApiVersionParameter",
         "the URL lost its \"api-version=1\"; copy the URL again from the flow's trigger"},
        {"DirectApiAuthorizationRequired",
         context.urlHasSig
             ? signedOnly
             : "the URL has no \"sig\": it was cut when copied, or the flow takes only callers "
               "signed in to the tenant; copy the whole URL, or let \"Anyone\" call the trigger"},
        {"DirectApiInvalidAuthorizationSignature",
         "the URL's \"sig\" does not match: the URL was altered (\"&amp;\" for \"&\", cut, "
         "edited) or the flow was made anew; copy the URL again from the flow's trigger"},
        {"WorkflowTriggerIsNotEnabled", "the flow is turned off; turn it on"},
        {"WorkflowNotFound",
         "the flow was deleted, or its id in the URL was altered; copy the URL again from the "
         "flow's trigger"},
    };
    // A known code decides; an unknown one leaves the status to speak, never the wording
    // beyond what the service is known to say.
    const std::string code = ErrorCode(exchange);
    for (const auto& [known, hint] : kCodes)
        if (code == known)
            return hint;
    const std::string_view body = outcome.body;
    if (status == 202 &&
        (context.kind == ServiceKind::Workflow || context.kind == ServiceKind::RetiredWorkflow))
        return "the workflow took the message and runs after answering, so this is a receipt, "
               "not a delivery; the flow's run history (28 days) shows what became of it, and " +
               context.guide + " shows how to have the flow confirm delivery";
    if (status == 429 && outcome.waitTooLong)
        return "the service is throttling the posts and asks to wait longer than --retry waits "
               "(at most " +
               std::to_string(kLongestRetryWait) +
               " s); wait as long as Retry-After says, then post again";
    if (status == 429)
        return "the service is throttling the posts; wait as long as it asks (Retry-After), or "
               "let --retry N wait and try again";
    if (status == 404 && body.find("does not match any known API routes") != std::string::npos)
        return "the URL's path was altered; copy the URL again from the flow's trigger";
    if (!code.empty())
        return std::nullopt;
    if (status == 410 && context.kind == ServiceKind::Legacy)
        return "the connector was removed, or the legacy webhook service is gone; create a "
               "workflow webhook instead";
    if (status == 400 && body.starts_with("Summary or Text is required."))
        return "a MessageCard needs \"summary\" or \"text\"";
    if (status >= 200 && status <= 299 && body.starts_with(kDeliveryFailed))
        return "the service took the message but did not deliver it; its text says why (429 "
               "there means the channel was throttling)";
    return std::nullopt;
}

std::string_view KindName(Kind kind) {
    switch (kind) {
    case Kind::Delivered:
        return "delivered";
    case Kind::Accepted:
        return "accepted";
    case Kind::Refused:
        return "refused";
    case Kind::Throttled:
        return "throttled";
    case Kind::ServiceFailed:
        return "service_failed";
    case Kind::Failed:
        break;
    }
    return "failed";
}

} // namespace wksend
