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

void CurlEasy::Perform() {
    FState->error.fill('\0');
    Check(CurlLibrary::Get().easy_perform(FState->handle.get()));
}

void CurlEasy::Check(CURLcode code) const {
    if (code == CURLE_OK)
        return;
    const char* text =
        FState->error[0] != '\0' ? FState->error.data() : CurlLibrary::Get().easy_strerror(code);
    throw EIdException(
        TextCodec::Utf8ToUtf16(std::string_view(text, strnlen(text, CURL_ERROR_SIZE))));
}

} // namespace wknet
