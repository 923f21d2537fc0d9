#include "curl_easy.h"

#include "http_errors.h"
#include "text_codec.h"

#include <cstring>
#include <new>

namespace wknet {
namespace {

void GlobalInitOnce() {
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK)
        throw EIdException(TextCodec::Utf8ToUtf16(curl_easy_strerror(rc)));
}

} // namespace

void CurlSlistAppend(CurlSlistPtr& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr)
        throw std::bad_alloc();
    (void)list.release();
    list.reset(grown);
}

CurlEasy::CurlEasy()
    : FState(std::make_unique<State>()) {
    GlobalInitOnce();
    FState->handle.reset(curl_easy_init());
    if (!FState->handle)
        throw EIdException(u"The HTTP library could not create a transfer handle");
    Set(CURLOPT_ERRORBUFFER, FState->error.data());
}

void CurlEasy::Perform() {
    FState->error.fill('\0');
    Check(curl_easy_perform(FState->handle.get()));
}

void CurlEasy::Check(CURLcode code) const {
    if (code == CURLE_OK)
        return;
    const char* text = FState->error[0] != '\0' ? FState->error.data() : curl_easy_strerror(code);
    throw EIdException(
        TextCodec::Utf8ToUtf16(std::string_view(text, strnlen(text, CURL_ERROR_SIZE))));
}

} // namespace wknet
