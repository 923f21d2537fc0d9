// Any UTF-16 becomes valid UTF-8 that decodes back to it, lone surrogates as U+FFFD.
#include "fuzz_checks.h"
#include "text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = wkfuzz::AsUtf16(data, size);
    const std::string utf8 = wknet::TextCodec::Utf16ToUtf8(text);
    FUZZ_CHECK(wknet::TextCodec::IsUtf8(utf8));
    FUZZ_CHECK(wknet::TextCodec::Utf8ToUtf16(utf8) == wkfuzz::WithoutLoneSurrogates(text));
    std::string decoded;
    FUZZ_CHECK(wknet::TextCodec::TryDecode(utf8, "UTF-8", decoded) && decoded == utf8);
    return 0;
}
