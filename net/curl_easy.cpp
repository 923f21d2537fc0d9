#include "curl_easy.h"

#include "http_errors.h"
#include "text_codec.h"

#include <cstring>
#include <new>

namespace wknet {
void CurlSlistAppend(CurlSlistPtr& list, const std::string& line) {
    curl_slist* grown = CurlLibrary::Get().slist_append(list.get(), line.c_str());
    if (grown == nullptr)
        throw std::bad_alloc();
    (void)list.release();
    list.reset(grown);
}

CurlEasy::CurlEasy()
    : FState(std::make_unique<State>()) {
    FState->handle.reset(CurlLibrary::Get().easy_init());
    if (!FState->handle)
        throw EIdException(u"The HTTP library could not create a transfer handle");
    Set(CURLOPT_ERRORBUFFER, FState->error.data());
}

// The error buffer speaks only of the transfer that just ran: it is cleared before and read
// only for that transfer's result.
void CurlEasy::Perform() {
    FState->error.fill('\0');
    const CURLcode code = CurlLibrary::Get().easy_perform(FState->handle.get());
    const std::string detail(FState->error.data(), strnlen(FState->error.data(), CURL_ERROR_SIZE));
    FState->error.fill('\0');
    if (code != CURLE_OK)
        Throw(code, detail);
}

void CurlEasy::Check(CURLcode code) const {
    if (code != CURLE_OK)
        Throw(code, {});
}

void CurlEasy::Throw(CURLcode code, std::string_view detail) {
    throw EIdException(TextCodec::Utf8ToUtf16(
        detail.empty() ? std::string_view(CurlLibrary::Get().easy_strerror(code)) : detail));
}

} // namespace wknet
