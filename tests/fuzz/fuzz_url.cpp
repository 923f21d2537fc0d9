// Any bytes are either refused with a failure text or turned into a connectable URL, a request
// target and a Host value that cannot break the request's framing. Nothing is looked up or
// connected to: only the parsing runs.
#include "fuzz_checks.h"
#include "http_errors.h"
#include "text_codec.h"
#include "url_target.h"

#include <algorithm>

namespace {

bool IsPrintableAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    try {
        const wknet::UrlTarget target = wknet::UrlTarget::Parse(url);
        // What libcurl will connect to and put in the request line, read from the very handle.
        const std::string connectTo = target.Part(CURLUPART_URL);
        const std::string path = target.Part(CURLUPART_PATH);
        const std::string query = target.Part(CURLUPART_QUERY);
        FUZZ_CHECK(connectTo.starts_with(target.Https ? "https://" : "http://"));
        FUZZ_CHECK(IsPrintableAscii(connectTo));
        FUZZ_CHECK(!target.HostHeader.empty() && IsPrintableAscii(target.HostHeader));
        FUZZ_CHECK(path.starts_with('/') && IsPrintableAscii(path) && IsPrintableAscii(query));
        FUZZ_CHECK(target.Part(CURLUPART_USER).empty() && target.Part(CURLUPART_PASSWORD).empty());
        FUZZ_CHECK(connectTo.find('@') == std::string::npos ||
                   connectTo.find('@') > connectTo.find('/', target.Https ? 8 : 7));
    } catch (const wknet::HttpError& e) {
        FUZZ_CHECK(e.Message().starts_with("Invalid URL: ") && e.Message().size() > 13);
        FUZZ_CHECK(wknet::TextCodec::IsUtf8(e.Message()));
    }
    return 0;
}
