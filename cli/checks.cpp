/*
 * Judges a webhook URL and a message document before a post, and returns what it finds as a list
 * of findings. CheckUrl first asks whether the URL can be used at all, then sorts it by host and
 * path into a ServiceKind and applies that kind's rules. CheckDocument is given a kind by its
 * caller and goes through syntax, nesting and structure in that order, because each of these steps
 * relies on the one before. The first member of a Finding is true for an error and false for a
 * warning. No state is kept between calls.
 */
#include "checks.h"

#include "http_errors.h"
#include "text_codec.h"
#include "url_target.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

namespace wksend {
namespace {

using nlohmann::json;
using wknet::UrlParts;

// The domain must be given with its leading dot. ".logic.azure.com" matches "logic.azure.com"
// itself and "a.logic.azure.com", but not "mylogic.azure.com", because the dot has to be there
// before the name.
bool EndsWithDomain(const std::string& host, std::string_view domain) {
    return host == domain.substr(1) || host.ends_with(domain);
}

bool HasQueryParameter(const UrlParts& parts, std::string_view name) {
    const auto parameters = parts.QueryParameters();
    return std::any_of(parameters.begin(), parameters.end(),
                       [&](const auto& parameter) { return parameter.first == name; });
}

// "1.5" as (1, 5); nothing when it is not a version.
std::optional<std::pair<int, int>> Version(const json& value) {
    if (!value.is_string())
        return std::nullopt;
    const std::string text = value.get<std::string>();
    // The minor number starts at 0 and stays so when the text ends after the major one: "2" reads
    // as (2, 0).
    std::pair<int, int> version{0, 0};
    const char* const end = text.data() + text.size();
    const std::from_chars_result major = std::from_chars(text.data(), end, version.first);
    if (major.ec != std::errc())
        return std::nullopt;
    if (major.ptr == end)
        return version;
    // "1." gives nothing: from_chars finds no digit after the dot and reports an error.
    if (*major.ptr != '.' || std::from_chars(major.ptr + 1, end, version.second).ec != std::errc())
        return std::nullopt;
    return version;
}

// The document's depth and what it holds are found with a stack of our own: a card nested
// thousands deep would overflow the program's.
std::size_t NestingDepth(const json& document) {
    std::size_t deepest = 0;
    // The root counts as level 1 and a plain value counts as a level too: {"a":[1]} has depth 3,
    // for the object, the array and the number. The pointers refer into the document, which must
    // stay unchanged during the walk.
    std::vector<std::pair<const json*, std::size_t>> pending{{&document, 1}};
    while (!pending.empty()) {
        // Taken by value, since pop_back destroys the element that a reference would point to.
        const auto [value, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        // The caller only asks whether the limit is passed, so the walk stops at the first value
        // beyond it. The result is then kDeepestNesting + 1, not the true depth.
        if (depth > kDeepestNesting)
            break;
        if (value->is_structured())
            for (const json& member : *value)
                pending.emplace_back(&member, depth + 1);
    }
    return deepest;
}

// Looks at every object in the value, whatever key it stands under, so an action inside a nested
// card or container is found too. The match on "type" is exact, including case.
bool ContainsAction(const json& value, std::string_view type) {
    std::vector<const json*> pending{&value};
    while (!pending.empty()) {
        const json* next = pending.back();
        pending.pop_back();
        if (next->is_object())
            if (const auto it = next->find("type"); it != next->end() && *it == type)
                return true;
        if (next->is_structured())
            for (const json& member : *next)
                pending.push_back(&member);
    }
    return false;
}

// A member of an object, or nothing; never a copy.
const json* Member(const json& value, std::string_view name) {
    if (!value.is_object())
        return nullptr;
    // A member that is present but null gives a pointer to a JSON null, not nullptr. Callers use
    // this to tell "missing" from "null". The pointer is valid only as long as the value it points
    // into.
    const auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

bool IsMessageCard(const json& document) {
    const auto it = document.find("@type");
    return it != document.end() && *it == "MessageCard";
}

// Faults of the whole document end the check with one finding, because there are no attachments to
// look at. After that, each attachment is judged on its own, and one may add several findings.
void CheckForWorkflow(const json& document, std::vector<Finding>& findings) {
    const auto warn = [&](std::string text) { findings.push_back({false, std::move(text)}); };
    if (!document.is_object())
        return warn("the document is not a JSON object; the default flow expects "
                    "{\"type\":\"message\",\"attachments\":[...]}");
    if (IsMessageCard(document))
        return warn("a MessageCard is taken by a workflow webhook, but its buttons are not shown; "
                    "post an Adaptive Card in the message envelope (see --sample adaptive)");
    const auto attachments = document.find("attachments");
    if (attachments == document.end() || !attachments->is_array()) {
        // Only a document without any "attachments" member counts as a bare text. If the member is
        // there but is no array, the checks below choose the message instead.
        if (document.contains("text") && attachments == document.end())
            return warn("a bare text document is taken (202), but the default flow then fails "
                        "on it; wrap an Adaptive Card in the message envelope (see --sample "
                        "adaptive)");
        if (document.contains("attachment"))
            return warn("there is no \"attachments\" array, but a singular \"attachment\": the "
                        "default flow reads \"attachments\"");
        return warn("there is no \"attachments\" array; the default flow expects "
                    "{\"type\":\"message\",\"attachments\":[...]}");
    }
    const auto refuse = [&](std::string text) { findings.push_back({true, std::move(text)}); };
    if (attachments->empty())
        return refuse("the \"attachments\" array is empty: the default flow has no card to post");
    // Raised before use, so the messages count from 1: the first entry is "attachment 1".
    std::size_t number = 0;
    for (const json& attachment : *attachments) {
        const std::string which = "attachment " + std::to_string(++number);
        const json* type = Member(attachment, "contentType");
        // The null test must come first, as the comparison dereferences the pointer. An attachment
        // of another type is only warned about and then skipped, since the rules below are those
        // of an Adaptive Card.
        if (type == nullptr || *type != kAdaptiveCardType) {
            warn(which + "'s contentType is " +
                 (type == nullptr        ? std::string("missing")
                  : type->is_primitive() ? type->dump()
                                         : std::string("not a text")) +
                 ", not \"" + std::string(kAdaptiveCardType) +
                 "\": the default flow posts Adaptive Cards only");
            continue;
        }
        // "contentUrl": null passes, because Member returns a pointer for it; only a missing
        // member is reported.
        if (Member(attachment, "contentUrl") == nullptr)
            warn(which + " has no \"contentUrl\": some flows' triggers refuse an attachment "
                         "without one (400 TriggerInputSchemaMismatch); \"contentUrl\": null is "
                         "enough");
        const json* card = Member(attachment, "content");
        // Without an object there is no card to look into, so the rest is skipped for this
        // attachment. A string gets its own wording, as it usually means that the card was
        // serialized twice.
        if (card == nullptr || !card->is_object()) {
            refuse(which +
                   (card == nullptr ? " has no \"content\""
                    : card->is_string()
                        ? "'s content is a JSON string holding the card; give the card "
                          "itself, as an object"
                        : "'s content is not an object") +
                   ": the flow refuses it (\"Property 'type' must be 'AdaptiveCard'\")");
            continue;
        }
        // This does not end the attachment's checks: a card without its type may also get the
        // findings below in the same run.
        if (const json* cardType = Member(*card, "type");
            cardType == nullptr || *cardType != "AdaptiveCard")
            refuse(which + "'s content has no \"type\": \"AdaptiveCard\"; the flow refuses it "
                           "(\"Property 'type' must be 'AdaptiveCard'\")");
        // Both lists may be missing; only one that is present with another type is refused.
        for (const char* list : {"body", "actions"})
            if (const json* member = Member(*card, list); member != nullptr && !member->is_array())
                refuse(which + "'s card's \"" + list +
                       "\" is not an array; the card cannot be shown");
        const json* versionText = Member(*card, "version");
        // Pairs compare number by number, so "1.10" is (1, 10) and above (1, 4), where a
        // comparison of texts would put it below. A missing or unreadable version gives no
        // finding. The get in the message cannot fail, since Version returns a value for strings
        // only.
        if (const auto version = versionText ? Version(*versionText) : std::nullopt;
            version && *version > std::pair(1, 4))
            warn(which + "'s card is version " + versionText->get<std::string>() +
                 "; above 1.4 the channel shows \"We're sorry, this card couldn't be displayed\"");
        if (ContainsAction(*card, "Action.Submit"))
            warn(which + "'s card contains Action.Submit, which does not work in a card posted "
                         "through a workflow; use Action.OpenUrl");
    }
}

// Says nothing about a document that is not a MessageCard. Either member is enough, and only its
// presence is tested, not its content.
void CheckForLegacy(const json& document, std::vector<Finding>& findings) {
    if (document.is_object() && IsMessageCard(document) && !document.contains("summary") &&
        !document.contains("text"))
        findings.push_back({true, "the MessageCard has neither \"summary\" nor \"text\"; the "
                                  "service refuses it (400 \"Summary or Text is required.\")"});
}

// Turns the reader's exception into an empty result, so that callers can treat an unreadable URL
// as an ordinary case.
std::optional<UrlParts> ReadUrl(std::string_view url) {
    try {
        return UrlParts::Read(url);
    } catch (const wknet::EIdException&) {
        return std::nullopt;
    }
}

// The host alone does not decide: the path must fit as well, else the kind is Unknown and no rules
// of a service apply. A legacy path must start with its prefix, while "/workflows/" may stand
// anywhere in a workflow's path.
ServiceKind KindOf(const UrlParts& parts) {
    if ((parts.Host == "outlook.office.com" && parts.Path.starts_with("/webhook/")) ||
        (EndsWithDomain(parts.Host, ".webhook.office.com") &&
         parts.Path.starts_with("/webhookb2/")))
        return ServiceKind::Legacy;
    if (EndsWithDomain(parts.Host, ".logic.azure.com") &&
        parts.Path.find("/workflows/") != std::string::npos)
        return ServiceKind::RetiredWorkflow;
    if (EndsWithDomain(parts.Host, ".environment.api.powerplatform.com") &&
        parts.Path.find("/workflows/") != std::string::npos)
        return ServiceKind::Workflow;
    return ServiceKind::Unknown;
}

// Meant for characters that IsBlankOrControl accepts; any other would be called a control
// character too.
std::string_view BlankName(char c) {
    switch (c) {
    case ' ':
        return "a space";
    case '\t':
        return "a tab";
    case '\r':
    case '\n':
        return "a line break";
    default:
        return "a control character";
    }
}

// What stops the URL from being used at all, in the words of the mistake that most often
// causes it; nothing when the client can send to it.
std::optional<Finding> Unusable(std::string_view url) {
    // The last true sets these findings apart from the errors elsewhere in these checks: the URL
    // cannot be used at all.
    const auto unusable = [](std::string text) { return Finding{true, std::move(text), true}; };
    if (url.empty())
        return unusable("the URL is empty");
    // White space around a URL is the commonest paste mistake; it is named, never trimmed.
    if (IsBlankOrControl(url.back()))
        return unusable("the URL ends with " + std::string(BlankName(url.back())) +
                        "; was it pasted with one?");
    if (IsBlankOrControl(url.front()))
        return unusable("the URL starts with " + std::string(BlankName(url.front())) +
                        "; was it pasted with one?");
    // Both ends have been checked by now, so whatever is found here does stand inside the URL.
    if (const auto inside = std::find_if(url.begin(), url.end(), IsBlankOrControl);
        inside != url.end())
        return unusable("the URL has " + std::string(BlankName(*inside)) +
                        " inside; a URL has none");
    try {
        (void)wknet::UrlTarget::Parse(wknet::TextCodec::Utf8ToUtf16(url));
    } catch (const wknet::EIdException& e) {
        std::string reason = wknet::TextCodec::Utf16ToUtf8(e.Message());
        // Keeps the message from saying the same twice, as in "the URL cannot be used: Invalid
        // URL: ...".
        if (constexpr std::string_view kPrefix = "Invalid URL: "; reason.starts_with(kPrefix))
            reason.erase(0, kPrefix.size());
        return unusable("the URL cannot be used: " + reason);
    }
    return std::nullopt;
}

} // namespace

// Where char is signed, bytes from 0x80 up are negative and would pass the first comparison
// without the cast, so each letter outside ASCII in UTF-8 would count as blank.
bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
}

ServiceKind KindOf(std::string_view url) {
    const auto parts = ReadUrl(url);
    return parts ? KindOf(*parts) : ServiceKind::Unknown;
}

// An unusable URL gives exactly one finding, as nothing else about it can be judged. Otherwise the
// findings add up: plain http, the rules of the kind, and the pasted "&amp;", which is looked for
// whatever the kind.
std::vector<Finding> CheckUrl(std::string_view url) {
    if (auto unusable = Unusable(url))
        return {std::move(*unusable)};
    std::vector<Finding> findings;
    const auto parts = ReadUrl(url);
    if (!parts)
        return findings;
    if (parts->Scheme == "http")
        findings.push_back({false, "the URL is plain http: the webhook URL, which is a "
                                   "credential, and the message travel unencrypted"});
    switch (KindOf(*parts)) {
    case ServiceKind::Legacy:
        findings.push_back({true, "this is a legacy incoming-webhook URL: these were retired in "
                                  "2026 (the last announced extension ran to the end of April "
                                  "2026); create a workflow webhook instead"});
        break;
    case ServiceKind::RetiredWorkflow:
        findings.push_back({true, "workflow URLs on logic.azure.com stopped working on "
                                  "30 November 2025; copy the workflow's current URL"});
        break;
    case ServiceKind::Workflow:
        // The two parameters are tested separately, so a URL cut off before its query gets both
        // findings.
        if (!HasQueryParameter(*parts, "api-version"))
            findings.push_back({true, "the workflow URL has no \"api-version\" parameter, and the "
                                      "service refuses it without one (400 "
                                      "MissingApiVersionParameter); copy the URL again from the "
                                      "flow's trigger"});
        if (!HasQueryParameter(*parts, "sig"))
            findings.push_back({true, "the workflow URL has no \"sig\" parameter: only callers "
                                      "signed in to the tenant may use it"});
        break;
    case ServiceKind::Unknown:
        break;
    }
    if (parts->Query.find("&amp;") != std::string::npos)
        findings.push_back({true, "the query holds \"&amp;\": the URL looks pasted from an HTML "
                                  "page, and the service expects \"&\" there (its signature will "
                                  "not match); replace each \"&amp;\" by \"&\""});
    return findings;
}

std::string JsonSyntaxError(std::string_view document) {
    // The parser takes a NUL for the end of its input and would judge only what stands before.
    if (const std::size_t nul = document.find('\0'); nul != std::string_view::npos)
        return "a NUL byte at offset " + std::to_string(nul) + ", which JSON never holds";
    // An empty result means valid JSON. The common case is settled here without an exception; the
    // second parse below runs only to get the library's message.
    if (json::accept(document))
        return {};
    try {
        [[maybe_unused]] const json parsed = json::parse(document);
        return {};
    } catch (const json::exception& e) {
        // The library's text names the line and column: "[json.exception.parse_error.101] parse
        // error at line 1, column 5: ..."; a number too large to hold is an out_of_range error.
        std::string reason = e.what();
        // The bracketed id spells parse_error with an underscore, so this search passes over it
        // and finds the readable text. An out_of_range message has no such text and is cut after
        // "] " instead, leaving "number overflow parsing ...".
        if (const std::size_t at = reason.find("parse error"); at != std::string::npos)
            reason.erase(0, at);
        else if (const std::size_t end = reason.find("] "); end != std::string::npos)
            reason.erase(0, end + 2);
        return reason;
    }
}

// Too large a document is still checked further, so that one run can report its size and its
// structure. A syntax error or too deep nesting ends the check.
std::vector<Finding> CheckDocument(std::string_view document, ServiceKind kind) {
    std::vector<Finding> findings;
    if (document.size() > kMaxMessageBytes)
        findings.push_back({true, "the document is " + std::to_string(document.size()) +
                                      " bytes as UTF-8; the service takes at most " +
                                      std::to_string(kMaxMessageBytes) + " (28 KB)"});
    if (const std::string error = JsonSyntaxError(document); !error.empty()) {
        findings.push_back({true, "the document is not JSON: " + error});
        return findings;
    }
    // Does not throw on syntax, since JsonSyntaxError has just accepted the same text.
    const json parsed = json::parse(document);
    if (NestingDepth(parsed) > kDeepestNesting) {
        findings.push_back({false, "the document is nested more than " +
                                       std::to_string(kDeepestNesting) +
                                       " levels deep, which no card is; its structure was not "
                                       "checked"});
        return findings;
    }
    // For an Unknown kind only size, syntax and nesting are judged. Both workflow kinds share the
    // same document rules.
    if (kind == ServiceKind::Workflow || kind == ServiceKind::RetiredWorkflow)
        CheckForWorkflow(parsed, findings);
    else if (kind == ServiceKind::Legacy)
        CheckForLegacy(parsed, findings);
    return findings;
}

} // namespace wksend
