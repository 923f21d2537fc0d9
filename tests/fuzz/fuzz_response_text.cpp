// Any body under any Content-Type value decodes to valid UTF-8 without a crash.
// Input: one byte for the length of the Content-Type value, the value, then the body.
#include "fuzz_checks.h"
#include "response_text.h"
#include "text_codec.h"

#include <algorithm>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t typeLength = std::min<std::size_t>(data[0], size - 1);
    const std::string_view contentType(reinterpret_cast<const char*>(data + 1), typeLength);
    const std::string_view body(reinterpret_cast<const char*>(data + 1 + typeLength),
                                size - 1 - typeLength);
    FUZZ_CHECK(wknet::TextCodec::IsUtf8(wknet::ResponseText::Decode(body, contentType)));
    return 0;
}
