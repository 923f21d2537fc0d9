// The checks, the redaction and the message composition of webhook-send under any URL and any
// document: no crash, no stack overflow, and a secret of the URL that is long enough never
// survives the redaction. The input is a URL, a NUL, then the document; the document is also
// checked as if sent to a workflow and to a legacy webhook, filled as a template (what comes
// out is JSON still), and taken as the text of a built card (which the checks find no error in).
#include "fuzz_checks.h"
#include "ascii.h"
#include "checks.h"
#include "compose.h"
#include "http_errors.h"
#include "redact.h"
#include "text_codec.h"
#include "url_target.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace {

constexpr std::string_view kWorkflow =
    "https://default0a1b2c.3d.environment.api.powerplatform.com/powerautomate/automations/direct/"
    "workflows/0123456789abcdef0123/triggers/manual/paths/invoke?api-version=1&sig=SECRETsig123";
constexpr std::string_view kLegacy =
    "https://contoso.webhook.office.com/webhookb2/0123456789abcdef0123@tenant/IncomingWebhook/1/2";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view url = input.substr(0, split);
    const std::string_view document =
        split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

    for (const wkcards::Finding& finding : wkcards::CheckUrl(wknet::Url::Read(url)))
        FUZZ_CHECK(!finding.text.empty() && (finding.error || !finding.unusable));
    for (const std::string_view target : {url, kWorkflow, kLegacy})
        for (const wkcards::Finding& finding :
             wkcards::CheckDocument(document, wkcards::KindOf(wknet::Url::Read(target))))
            FUZZ_CHECK(!finding.text.empty());

    wkgate::Redactor redact(url);
    redact.AddSource(kWorkflow, true);
    const std::string shown = redact.Apply(std::string(document) + std::string(url));
    FUZZ_CHECK(shown.find("SECRETsig123") == std::string::npos);
    // The fuzzed URL's own secrets: every secret parameter's value long enough to be hidden
    // wherever it is echoed (written without escapes, and without the stand-ins' '*' or "...",
    // which a replacement could complete: "ab12..." is a path identifier's shown start).
    try {
        const std::string_view trimmed = wknet::TrimBlanks(url, " \t\r\n\v\f");
        const wknet::UrlParts parts = wknet::UrlParts::Read(
            trimmed.find("://") == std::string_view::npos ? "https://" + std::string(trimmed)
                                                          : std::string(trimmed));
        std::string_view query = parts.Query;
        while (!query.empty()) {
            const std::size_t end = query.find_first_of("&;");
            const std::string_view parameter = query.substr(0, end);
            query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
            const std::size_t equals = parameter.find('=');
            if (equals == std::string_view::npos ||
                !wkgate::IsSecretParameter(parameter.substr(0, equals)))
                continue;
            const std::string_view value = parameter.substr(equals + 1);
            if (value.size() >= 8 && value.find_first_of("%*") == std::string_view::npos &&
                value.find("...") == std::string_view::npos)
                FUZZ_CHECK(shown.find(value) == std::string::npos);
        }
    } catch (const wknet::HttpError&) {
        // Not a URL: hidden whole, which the fixed secret above covers.
    }

    // The values as --var gives them, which refuses what is not UTF-8: the URL's bytes are one.
    std::vector<std::string> variables = {"A=\"}\\\n{{A}}"};
    if (wknet::TextCodec::IsUtf8(url))
        variables.push_back("B=" + std::string(url));
    std::vector<std::string> unused;
    try {
        const std::string filled = wkcards::FillTemplate(
            document,
            wkcards::ReadVariables(variables, [](const std::string&) { return std::nullopt; }),
            unused);
        FUZZ_CHECK(nlohmann::json::accept(filled));
    } catch (const wkcards::UsageError&) {
    }
    wkcards::CardRequest card;
    card.text = document;
    card.facts = {std::string(url) + "=" + std::string(document)};
    try {
        const std::string built = wkcards::BuildCard(card);
        // Warnings may remain (a size near the limit, an "<at>" tag in the text); nothing the
        // flow would refuse.
        if (built.size() <= wkcards::kMaxMessageBytes)
            for (const wkcards::Finding& finding :
                 wkcards::CheckDocument(built, wkcards::ServiceKind::Workflow))
                FUZZ_CHECK(!finding.error);
    } catch (const wkcards::UsageError&) {
        // Not UTF-8, or no name before the fact's '='.
    }
    return 0;
}
