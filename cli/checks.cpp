#include "checks.h"

#include "url_parts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace wksend {
namespace {

using nlohmann::json;

constexpr std::string_view kAdaptiveCardType = "application/vnd.microsoft.card.adaptive";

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
    std::pair<int, int> version{0, 0};
    const char* const end = text.data() + text.size();
    const std::from_chars_result major = std::from_chars(text.data(), end, version.first);
    if (major.ec != std::errc())
        return std::nullopt;
    if (major.ptr == end)
        return version;
    if (*major.ptr != '.' || std::from_chars(major.ptr + 1, end, version.second).ec != std::errc())
        return std::nullopt;
    return version;
}

bool ContainsAction(const json& value, std::string_view type) {
    if (value.is_object()) {
        if (const auto it = value.find("type"); it != value.end() && *it == type)
            return true;
        for (const auto& [key, member] : value.items())
            if (ContainsAction(member, type))
                return true;
    } else if (value.is_array()) {
        for (const json& item : value)
            if (ContainsAction(item, type))
                return true;
    }
    return false;
}

bool IsMessageCard(const json& document) {
    const auto it = document.find("@type");
    return it != document.end() && *it == "MessageCard";
}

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
    std::size_t number = 0;
    for (const json& attachment : *attachments) {
        const std::string which = "attachment " + std::to_string(++number);
        const json type = attachment.is_object() ? attachment.value("contentType", json()) : json();
        if (type != kAdaptiveCardType) {
            warn(which + "'s contentType is " + (type.is_null() ? "missing" : type.dump()) +
                 ", not \"" + std::string(kAdaptiveCardType) +
                 "\": the default flow posts Adaptive Cards only");
            continue;
        }
        const json card = attachment.value("content", json());
        if (const auto version = Version(card.is_object() ? card.value("version", json()) : json());
            version && *version > std::pair(1, 4))
            warn(which + "'s card is version " + card["version"].get<std::string>() +
                 "; above 1.4 the channel shows \"We're sorry, this card couldn't be displayed\"");
        if (ContainsAction(card, "Action.Submit"))
            warn(which + "'s card contains Action.Submit, which does not work in a card posted "
                         "through a workflow; use Action.OpenUrl");
    }
}

void CheckForLegacy(const json& document, std::vector<Finding>& findings) {
    if (document.is_object() && IsMessageCard(document) && !document.contains("summary") &&
        !document.contains("text"))
        findings.push_back({true, "the MessageCard has neither \"summary\" nor \"text\"; the "
                                  "service refuses it (400 \"Summary or Text is required.\")"});
}

} // namespace

ServiceKind KindOf(std::string_view url) {
    const UrlParts parts = UrlParts::Split(url);
    if ((parts.host == "outlook.office.com" && parts.path.starts_with("/webhook/")) ||
        (EndsWithDomain(parts.host, ".webhook.office.com") &&
         parts.path.starts_with("/webhookb2/")))
        return ServiceKind::Legacy;
    if (EndsWithDomain(parts.host, ".logic.azure.com") &&
        parts.path.find("/workflows/") != std::string::npos)
        return ServiceKind::RetiredWorkflow;
    if (EndsWithDomain(parts.host, ".environment.api.powerplatform.com") &&
        parts.path.find("/workflows/") != std::string::npos)
        return ServiceKind::Workflow;
    return ServiceKind::Unknown;
}

std::vector<Finding> CheckUrl(std::string_view url) {
    std::vector<Finding> findings;
    const UrlParts parts = UrlParts::Split(url);
    if (parts.scheme == "http")
        findings.push_back({false, "the URL is plain http: the webhook URL, which is a "
                                   "credential, and the message travel unencrypted"});
    switch (KindOf(url)) {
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
        if (!HasQueryParameter(parts, "sig"))
            findings.push_back({true, "the workflow URL has no \"sig\" parameter: only callers "
                                      "signed in to the tenant may use it"});
        break;
    case ServiceKind::Unknown:
        break;
    }
    if (parts.query.find("&amp;") != std::string::npos)
        findings.push_back({true, "the query holds \"&amp;\": the URL looks pasted from an HTML "
                                  "page, and the service expects \"&\" there (its signature will "
                                  "not match); replace each \"&amp;\" by \"&\""});
    return findings;
}

std::vector<Finding> CheckDocument(std::string_view document, ServiceKind kind) {
    std::vector<Finding> findings;
    if (document.size() > kMaxMessageBytes)
        findings.push_back({true, "the document is " + std::to_string(document.size()) +
                                      " bytes as UTF-8; the service takes at most " +
                                      std::to_string(kMaxMessageBytes) + " (28 KB)"});
    json parsed;
    try {
        parsed = json::parse(document);
    } catch (const json::parse_error& e) {
        // The library's text names the line and column: "parse error at line 1, column 5: ..."
        std::string reason = e.what();
        if (const std::size_t at = reason.find("parse error"); at != std::string::npos)
            reason.erase(0, at);
        findings.push_back({true, "the document is not JSON: " + reason});
        return findings;
    }
    if (kind == ServiceKind::Workflow || kind == ServiceKind::RetiredWorkflow)
        CheckForWorkflow(parsed, findings);
    else if (kind == ServiceKind::Legacy)
        CheckForLegacy(parsed, findings);
    return findings;
}

} // namespace wksend
