#include "curl_library.h"

#include "http_errors.h"
#include "text_codec.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace wknet {
namespace {

// The ABI the layer is compiled against.
constexpr const char* kSoname = "libcurl.so.4";

[[noreturn]] void Fail(const std::string& what) {
    const char* reason = dlerror();
    throw EIdException(TextCodec::Utf8ToUtf16("The HTTP library could not be loaded: " + what +
                                              (reason ? std::string(": ") + reason : "")));
}

template <typename Function> void Bind(void* library, const char* name, Function& slot) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr)
        Fail(name);
    static_assert(sizeof symbol == sizeof slot);
    std::memcpy(&slot, &symbol, sizeof slot);
}

CurlLibrary Load() {
    // Never closed: OpenSSL, which libcurl loads in turn, cleans up at process exit.
    void* library = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        Fail(kSoname);
    CurlLibrary api;
    Bind(library, "curl_global_init", api.global_init);
    Bind(library, "curl_easy_init", api.easy_init);
    Bind(library, "curl_easy_cleanup", api.easy_cleanup);
    Bind(library, "curl_easy_setopt", api.easy_setopt);
    Bind(library, "curl_easy_getinfo", api.easy_getinfo);
    Bind(library, "curl_easy_perform", api.easy_perform);
    Bind(library, "curl_easy_strerror", api.easy_strerror);
    Bind(library, "curl_slist_append", api.slist_append);
    Bind(library, "curl_slist_free_all", api.slist_free_all);
    Bind(library, "curl_url", api.url);
    Bind(library, "curl_url_cleanup", api.url_cleanup);
    Bind(library, "curl_url_get", api.url_get);
    Bind(library, "curl_url_set", api.url_set);
    Bind(library, "curl_url_strerror", api.url_strerror);
    Bind(library, "curl_free", api.free);
    if (const CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
        throw EIdException(TextCodec::Utf8ToUtf16(api.easy_strerror(rc)));
    return api;
}

} // namespace

const CurlLibrary& CurlLibrary::Get() {
    static const CurlLibrary api = Load(); // a failed load throws and is tried again next time
    return api;
}

} // namespace wknet
