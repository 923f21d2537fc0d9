// Libraries that carry libcurl's file name but are not a libcurl the layer can use. Built
// twice: with no entry points at all, and with WK_FAKE_VERSION_INFO, as a libcurl whose version
// and TLS library come from the environment.
#ifdef WK_FAKE_VERSION_INFO
#include <curl/curl.h>

#include <cstdlib>

namespace {
const char* Or(const char* value, const char* fallback) {
    return value != nullptr ? value : fallback;
}
} // namespace

extern "C" curl_version_info_data* curl_version_info(CURLversion) {
    static curl_version_info_data data{};
    data.age = CURLVERSION_NOW;
    data.version = Or(std::getenv("WK_FAKE_CURL_VERSION"), "8.5.0");
    data.version_num = static_cast<unsigned>(
        std::strtoul(Or(std::getenv("WK_FAKE_CURL_NUM"), "0x080500"), nullptr, 16));
    data.ssl_version = Or(std::getenv("WK_FAKE_CURL_TLS"), "OpenSSL/3.0.0");
    data.features = std::getenv("WK_FAKE_CURL_NOT_THREADSAFE") ? 0 : CURL_VERSION_THREADSAFE;
    return &data;
}
#else
extern "C" int wk_not_libcurl() {
    return 0;
}
#endif
