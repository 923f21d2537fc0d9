#include "curl_library.h"

#include "http_errors.h"
#include "text_codec.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace wknet {
namespace {

// The ABI the layer is compiled against.
constexpr const char* kSoname = "libcurl.so.4";
// CURLOPT_PROTOCOLS_STR came with 7.85; a thread-safe global init with 7.84.
constexpr unsigned kLeastVersion = 0x075500;
constexpr const char* kLeastVersionText = "7.85";
// The TLS layer whose certificate checks the transport relies on.
constexpr std::string_view kTlsBackend = "OpenSSL/";

struct LibraryCloser {
    void operator()(void* library) const noexcept { dlclose(library); }
};
using LibraryPtr = std::unique_ptr<void, LibraryCloser>;

[[noreturn]] void Fail(const std::string& what) {
    throw EIdException(TextCodec::Utf8ToUtf16("The HTTP library could not be loaded: " + what));
}

[[noreturn]] void FailDl(const std::string& what) {
    const char* reason = dlerror();
    Fail(what + (reason ? std::string(": ") + reason : ""));
}

void* Symbol(void* library, const char* name) {
    dlerror();
    return dlsym(library, name);
}

template <typename Function> void Bind(void* library, const char* name, Function& slot) {
    void* symbol = Symbol(library, name);
    if (symbol == nullptr)
        FailDl(name);
    static_assert(sizeof symbol == sizeof slot);
    std::memcpy(&slot, &symbol, sizeof slot);
}

// Found in libcurl's own dependencies when it is built on OpenSSL; absent otherwise.
template <typename Function> void BindIfPresent(void* library, const char* name, Function& slot) {
    if (void* symbol = Symbol(library, name))
        std::memcpy(&slot, &symbol, sizeof slot);
}

void CheckBuild(const curl_version_info_data* info) {
    const std::string version = info->version ? info->version : "of unknown version";
    const std::string tls = info->ssl_version ? info->ssl_version : "no TLS library";
    const bool threadSafe = (info->features & CURL_VERSION_THREADSAFE) != 0;
    if (info->version_num < kLeastVersion || !threadSafe ||
        !std::string_view(tls).starts_with(kTlsBackend))
        Fail("libcurl " + version + " with " + tls + (threadSafe ? "" : ", not thread-safe,") +
             " was found; libcurl " + kLeastVersionText +
             " or later, thread-safe and built on OpenSSL, is needed");
}

// libcurl's OpenSSL layer opens the file named by SSLKEYLOGFILE when it initialises and writes
// every connection's secrets to it, which would let anyone holding a capture read the webhook
// URL. It reads the variable only then, so the process environment is restored right after.
CURLcode InitWithoutKeyLog(decltype(&::curl_global_init) init) {
    static constexpr const char* kKeyLog = "SSLKEYLOGFILE";
    std::optional<std::string> saved;
    if (const char* value = std::getenv(kKeyLog)) {
        saved = value;
        unsetenv(kKeyLog);
    }
    const CURLcode rc = init(CURL_GLOBAL_DEFAULT);
    if (saved)
        setenv(kKeyLog, saved->c_str(), 1);
    return rc;
}

CurlLibrary Load() {
    dlerror();
    LibraryPtr library(dlopen(kSoname, RTLD_NOW | RTLD_LOCAL));
    if (!library)
        FailDl(kSoname);
    void* const lib = library.get();
    decltype(&::curl_version_info) versionInfo = nullptr;
    Bind(lib, "curl_version_info", versionInfo);
    CurlLibrary api;
    api.info = versionInfo(CURLVERSION_NOW);
    CheckBuild(api.info);

    decltype(&::curl_global_init) globalInit = nullptr;
    Bind(lib, "curl_global_init", globalInit);
    Bind(lib, "curl_easy_init", api.easy_init);
    Bind(lib, "curl_easy_cleanup", api.easy_cleanup);
    Bind(lib, "curl_easy_setopt", api.easy_setopt);
    Bind(lib, "curl_easy_getinfo", api.easy_getinfo);
    Bind(lib, "curl_easy_perform", api.easy_perform);
    Bind(lib, "curl_easy_strerror", api.easy_strerror);
    Bind(lib, "curl_slist_append", api.slist_append);
    Bind(lib, "curl_slist_free_all", api.slist_free_all);
    Bind(lib, "curl_url", api.url);
    Bind(lib, "curl_url_cleanup", api.url_cleanup);
    Bind(lib, "curl_url_get", api.url_get);
    Bind(lib, "curl_url_set", api.url_set);
    Bind(lib, "curl_url_strerror", api.url_strerror);
    Bind(lib, "curl_free", api.free);
    BindIfPresent(lib, "X509_get_default_cert_dir", api.cert_dir);
    BindIfPresent(lib, "X509_get_default_cert_dir_env", api.cert_dir_env);
    if (const CURLcode rc = InitWithoutKeyLog(globalInit); rc != CURLE_OK)
        Fail(std::string("curl_global_init: ") + api.easy_strerror(rc));
    // Kept for the life of the process: OpenSSL, which libcurl loads in turn, cleans up at exit.
    (void)library.release();
    return api;
}

} // namespace

const CurlLibrary& CurlLibrary::Get() {
    static const CurlLibrary api = Load(); // a failed load throws and is tried again next time
    return api;
}

} // namespace wknet
