// Any document that converts becomes the message envelope around a 1.4 card, in valid UTF-8,
// that the card rules find no error in while it is within the service's size; each note is a
// short line.
#include "checks.h"
#include "convert.h"
#include "fuzz_checks.h"
#include "text_codec.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    const auto conversion = wkcards::ConvertMessageCard(document);
    if (!conversion)
        return 0;
    FUZZ_CHECK(wknet::TextCodec::IsUtf8(conversion->document));
    const auto envelope = nlohmann::json::parse(conversion->document, nullptr, false);
    FUZZ_CHECK(envelope.is_object() && envelope.at("type") == "message");
    FUZZ_CHECK(envelope.at("attachments").at(0).at("content").at("version") == "1.4");
    for (const std::string& note : conversion->notes)
        FUZZ_CHECK(!note.empty() && note.size() < 400 && note.find('\n') == std::string::npos);
    if (conversion->document.size() <= wkcards::kWrappedMessageRisk)
        for (const wkcards::Finding& finding :
             wkcards::CheckDocument(conversion->document, wkcards::ServiceKind::Workflow))
            if (finding.error) {
                std::fprintf(stderr, "%s\n", finding.text.c_str());
                FUZZ_CHECK(!finding.error);
            }
    return 0;
}
