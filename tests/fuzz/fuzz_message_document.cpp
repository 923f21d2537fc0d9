// Any text gives a document that a JSON parser reads back to the text, lone surrogates as U+FFFD,
// the same from UTF-16 and from UTF-8.
#include "classMSTeam.h"
#include "fuzz_checks.h"
#include "text_codec.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string message = wkfuzz::AsUtf16(data, size);
    const std::u16string document = TwkMSTeam::MessageDocument(message);
    FUZZ_CHECK(document.starts_with(u"{\"text\": \"") && document.ends_with(u"\"}"));
    const std::string wire = wknet::TextCodec::Utf16ToUtf8(document);
    // webhook-send builds the same bytes from UTF-8.
    FUZZ_CHECK(TwkMSTeam::MessageDocument(wknet::TextCodec::Utf16ToUtf8(message)) == wire);
    const auto json = nlohmann::json::parse(wire, nullptr, false);
    FUZZ_CHECK(!json.is_discarded());
    FUZZ_CHECK(json.size() == 1);
    FUZZ_CHECK(json.at("text").get<std::string>() ==
               wknet::TextCodec::Utf16ToUtf8(wkfuzz::WithoutLoneSurrogates(message)));
    return 0;
}
