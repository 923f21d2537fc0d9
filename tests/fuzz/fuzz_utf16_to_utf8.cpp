// Any UTF-16 becomes valid UTF-8 that decodes back to it, lone surrogates as U+FFFD.
#include "fuzz_checks.h"
#include "text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = wkfuzz::AsUtf16(data, size);
    const std::string utf8 = wknet::TextCodec::Utf16ToUtf8(text);
    std::u16string back;
    FUZZ_CHECK(wknet::TextCodec::TryDecode(utf8, "UTF-8", back));
    FUZZ_CHECK(back == wkfuzz::WithoutLoneSurrogates(text));
    return 0;
}
