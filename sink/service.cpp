/*
 * Turns one post into the HTTP answer and the verdict on the run behind it. Take sorts posts by
 * path; TakeWorkflowPost then puts a workflow post through a fixed series of checks, and the first
 * that fails decides the answer. A post that passes them is judged by wkcards::JudgeRun and,
 * unless that fails it, takes a place in the posting window. The fault counters and that window
 * carry over from post to post, so the order of calls changes the answers.
 */
#include "service.h"

#include "ascii.h"
#include "checks.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace wksink {
namespace {

// WorkflowTarget builds its URL from the same prefix and suffix that Take matches and
// TakeWorkflowPost strips, so a change here keeps the three in step.
constexpr std::string_view kWorkflowsPrefix = "/powerautomate/automations/direct/workflows/";
constexpr std::string_view kTriggerSuffix = "/triggers/manual/paths/invoke";
constexpr std::string_view kLegacyPrefix = "/webhookb2/";

// The service's error answers: a JSON body with a code a client can act on.
Answer Error(int status, std::string reason, std::string_view code, std::string_view message) {
    Answer answer;
    answer.status = status;
    answer.reason = std::move(reason);
    answer.contentType = "application/json; charset=utf-8";
    // The message may quote the poster's path, which need not be UTF-8.
    answer.body = nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    return answer;
}

Answer BadRequest(std::string_view code, std::string_view message) {
    return Error(400, "Bad Request", code, message);
}

// A header quoted in a reason is cut here: the reason names it, it does not repeat it.
constexpr std::size_t kQuotedHeader = 80;

// Whether the trigger reads the body as JSON: under application/json alone, in any case and with
// any parameters. Any other type reaches the flow as a string or as base64 content.
bool IsJsonMediaType(std::string_view contentType) {
    // Without a ';' find returns npos and substr keeps the whole header. "Application/JSON ;
    // charset=utf-8" is cut to "Application/JSON " and trimmed, then matches whatever its case.
    const std::string_view type =
        wknet::TrimBlanks(contentType.substr(0, contentType.find(';')), " \t");
    return wknet::AsciiEqualsIgnoringCase(type, "application/json");
}

} // namespace

// The first parameter of that name wins. The result is a view into `query`, so it must not outlive
// that text. "a=1&sig=x%2F" asked for "sig" gives "x%2F"; a bare "sig" gives an empty view, which
// callers can tell from nullopt.
std::optional<std::string_view> Parameter(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        const std::size_t equals = pair.find('=');
        if (pair.substr(0, equals) == name)
            return equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
        // After the last pair `end` is npos, and npos + 1 wraps to 0: without this test the same
        // pair would be read forever.
        query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    }
    return std::nullopt;
}

Service::Service(std::string workflowId, std::string sig, bool respond, Faults faults)
    : FWorkflowId(std::move(workflowId))
    , FSig(std::move(sig))
    , FRespond(respond)
    , FFaults(faults) {}

// FSig goes in as it stands, without percent-encoding, and TakeWorkflowPost compares the undecoded
// parameter with it, so a client has to send the same bytes back.
std::string Service::WorkflowTarget() const {
    return std::string(kWorkflowsPrefix) + FWorkflowId + std::string(kTriggerSuffix) +
           "?api-version=1&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=" + FSig;
}

std::string Service::LegacyTarget() const {
    return std::string(kLegacyPrefix) + FWorkflowId + "@" + FWorkflowId + "/IncomingWebhook/" +
           FWorkflowId + "/" + FWorkflowId;
}

std::pair<Answer, Run> Service::Take(const Post& post, std::chrono::steady_clock::time_point now) {
    // The legacy path is answered before the method is looked at, so a GET there gets 410 too,
    // while a GET on a workflow's path falls through to 404. Both come with a default Run, as no
    // flow was started.
    if (post.path.starts_with(kLegacyPrefix))
        return {Error(410, "Gone", "ConnectorRemoved",
                      "The legacy incoming-webhook service is retired."),
                {}};
    if (post.path.starts_with(kWorkflowsPrefix) && post.path.ends_with(kTriggerSuffix) &&
        post.method == "POST")
        return TakeWorkflowPost(post, now);
    return {Error(404, "Not Found", "NoRoute",
                  "The request path '" + post.path + "' does not match any known API routes."),
            {}};
}

std::pair<Answer, Run> Service::TakeWorkflowPost(const Post& post,
                                                 std::chrono::steady_clock::time_point now) {
    // Faults are used up by posts of the workflow's shape, even those with a wrong id or
    // signature, since those checks come later. The throttled ones go first: with throttled 2 and
    // unavailable 1 the answers are 429, 429, 503, then the real ones.
    if (FFaults.throttled > 0) {
        --FFaults.throttled;
        Answer answer = Error(429, "Too Many Requests", "TooManyRequests",
                              "The trigger is throttled; try again later.");
        answer.retryAfter = FFaults.retryAfter;
        return {answer, {}};
    }
    if (FFaults.unavailable > 0) {
        --FFaults.unavailable;
        return {Error(503, "Service Unavailable", "ServiceUnavailable",
                      "The service is unavailable; try again later."),
                {}};
    }
    // What lies between prefix and suffix: ".../workflows/abc/triggers/manual/paths/invoke" gives
    // "abc".
    const std::string_view id = std::string_view(post.path).substr(
        kWorkflowsPrefix.size(),
        post.path.size() - kWorkflowsPrefix.size() - kTriggerSuffix.size());
    if (id != FWorkflowId)
        return {Error(404, "Not Found", "WorkflowNotFound",
                      "The workflow '" + std::string(id) + "' could not be found."),
                {}};
    // Only its presence counts; the value is not looked at.
    if (!Parameter(post.query, "api-version"))
        return {BadRequest("MissingApiVersionParameter",
                           "The api-version query parameter (?api-version=) is required for all "
                           "requests."),
                {}};
    const auto sig = Parameter(post.query, "sig");
    if (!sig)
        return {Error(401, "Unauthorized", "DirectApiAuthorizationRequired",
                      "The request must be authenticated."),
                {}};
    if (*sig != FSig)
        return {Error(401, "Unauthorized", "DirectApiInvalidAuthorizationSignature",
                      "The provided authorization signature is not valid."),
                {}};
    // The post is accepted here although its run fails: without a Response action the poster sees
    // 202, and only the Run tells of the failure. The body is not parsed, and the post takes no
    // place in the window.
    if (!IsJsonMediaType(post.contentType)) {
        Run failed{Verdict::Failed,
                   "the body was sent as " +
                       (post.contentType.empty()
                            ? std::string("no Content-Type")
                            : "\"" + post.contentType.substr(0, kQuotedHeader) +
                                  (post.contentType.size() > kQuotedHeader ? "...\"" : "\"")) +
                       ", not application/json: the trigger takes it as text, and the flow finds "
                       "no \"attachments\" in it",
                   std::string(wkcards::kFlowNoAttachments)};
        return {FRespond ? Error(502, "Bad Gateway", "NoResponse",
                                 "The server did not receive a response from an upstream server.")
                         : Answer{},
                failed};
    }
    // Has to come before the parse below, which throws on malformed text.
    if (!wkcards::JsonSyntaxError(post.body).empty())
        return {BadRequest("InvalidRequestContent",
                           "The request content is not valid and could not be deserialized."),
                {}};
    const nlohmann::json document = nlohmann::json::parse(post.body);
    // The order matters: operator[] on a const object needs the key to exist, so contains guards
    // it. An object without "attachments" passes and is left to JudgeRun.
    if (!document.is_object() ||
        (document.contains("attachments") && !document["attachments"].is_array()))
        return {BadRequest("TriggerInputSchemaMismatch",
                           "The input body for trigger 'manual' of type 'Request' did not match "
                           "its schema definition."),
                {}};

    Run run = wkcards::JudgeRun(post.body);
    // Times are appended in the order of the calls, so the oldest is in front and the loop can
    // stop at the first that is still inside. A post exactly 5 minutes old is already out. This
    // relies on `now` not going back between calls.
    while (!FPosted.empty() && now - FPosted.front() >= kPostingWindow)
        FPosted.pop_front();
    // Runs that failed already take no place, nor does one refused here: with 25 posts inside the
    // window the 26th fails, and the next succeeds as soon as the oldest has left.
    if (run.verdict != Verdict::Failed) {
        if (FPosted.size() >= kPostsPerWindow)
            run = {Verdict::Failed, "the posting step was throttled: it takes " +
                                        std::to_string(kPostsPerWindow) + " posts in 5 minutes"};
        else
            FPosted.push_back(now);
    }
    if (!FRespond)
        return {Answer{}, run};
    // The Response action runs only after the posting step; when that fails it is skipped, and
    // the service answers that no response came.
    if (run.verdict == Verdict::Failed)
        return {Error(502, "Bad Gateway", "NoResponse",
                      "The server did not receive a response from an upstream server."),
                run};
    Answer answer;
    answer.status = 200;
    answer.reason = "OK";
    answer.contentType = "application/json; charset=utf-8";
    answer.body = nlohmann::json{{"posted", true}, {"verdict", VerdictName(run.verdict)}}.dump();
    return {answer, run};
}

} // namespace wksink
