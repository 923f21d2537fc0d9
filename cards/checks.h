#pragma once

#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wknet {
struct Url;
}

namespace wkcards {

// What the service's URLs tell about the service behind them. An unknown shape is never a
// fault: the service has changed its URLs before.
enum class ServiceKind {
    Unknown,
    Legacy,          // an Office 365 connector's incoming webhook
    Workflow,        // a workflow's webhook on the Power Platform
    RetiredWorkflow, // a workflow's webhook on logic.azure.com
};
ServiceKind KindOf(const wknet::Url& url);

// What a workflow's default flow does with a post the trigger took (202), for a finding about
// the document: nothing different, post a card the channel cannot show ("We're sorry, this card
// couldn't be displayed"), or fail its run.
enum class FlowEffect { None, NotShown, Fails };

struct Finding {
    // An error is what would make the service refuse the post, or the flow drop it; a warning is
    // a post the service takes that is still not what the user wants.
    bool error = false;
    std::string text;
    // An error that stops the post before it is made: the URL cannot be used at all.
    bool unusable = false;
    FlowEffect effect = FlowEffect::None;
    // Not a check's: what a conversion left out or drew otherwise, said as a note.
    bool note = false;
    // Where the flow fails on it, the error its run history shows, in the service's words.
    std::string_view flowError{};
};

// The run history's errors of the default flow, as it shows them: the loop over the trigger
// body's "attachments" finds none, and the posting step refuses content that is not a card.
inline constexpr std::string_view kFlowNoAttachments =
    "ExpressionEvaluationFailed: the 'foreach' expression over the trigger body's "
    "'attachments' is of type 'Null'. The result must be a valid array.";
inline constexpr std::string_view kFlowNotACard =
    "AdaptiveSerializationException: Property 'type' must be 'AdaptiveCard'";

std::vector<Finding> CheckUrl(const wknet::Url& url);
// Every "<at>NAME</at>" tag in a text, as the channel reads them: a second "<at>" before a close
// starts the tag that the close ends.
void CollectMentions(std::string_view text, std::set<std::string, std::less<>>& tags);
// Whether the URL's query has a parameter of this name.
bool UrlHasParameter(const wknet::Url& url, std::string_view name);
// Whether libcurl reads the text as an absolute URL with a host and one of these schemes (lower
// case), with no blank or control character in it.
bool IsAbsoluteUrl(std::string_view url, std::initializer_list<std::string_view> schemes);
// A data: URL ("data:[type][;base64],payload").
bool IsDataUrl(std::string_view url);
// The document as UTF-8, as it goes on the wire.
std::vector<Finding> CheckDocument(std::string_view document, ServiceKind kind);
// Where and why the document is not JSON, as "parse error at line 1, column 5: ..."; empty
// when it is JSON.
std::string JsonSyntaxError(std::string_view document);

// What a workflow's default flow does with a document its trigger took (202), as its run history
// would show it: from the findings' effects.
enum class Verdict {
    None,         // the trigger did not take the post: no run
    Posted,       // the card is in the channel
    NotDisplayed, // posted, shown as "We're sorry, this card couldn't be displayed"
    Failed,       // the run failed; nothing is in the channel
};
// "none", "posted", "not_displayed", "failed", as --json names them.
std::string_view VerdictName(Verdict verdict);
struct Run {
    Verdict verdict = Verdict::None;
    std::string reason; // why, for every verdict but None; for Posted, how it is drawn otherwise
    std::string flowError{}; // the run history's own error, where it shows one
};
Run JudgeRun(std::string_view document);

// Only an HTTP proxy named as a URL that libcurl reads as it is written. Throws UsageError
// saying what is wrong with it.
void CheckProxy(std::string_view proxy);

inline constexpr std::string_view kAdaptiveCardType = "application/vnd.microsoft.card.adaptive";

// The largest message the service takes.
inline constexpr std::size_t kMaxMessageBytes = 28672;
// From here on the service's own wrapping (several KB) may take the message past the largest.
inline constexpr std::size_t kWrappedMessageRisk = 20480;
// The newest Adaptive Cards version that the channel shows, as its minor number (1.x).
inline constexpr int kNewestShownCardMinor = 4;
// The newest Adaptive Cards version the renderer knows, as its minor number: "latest" reads so.
inline constexpr int kLatestCardMinor = 6;
// The buttons of a card that the channel's host draws; past them the rest are left out.
inline constexpr std::size_t kMostActionsShown = 6;

} // namespace wkcards
