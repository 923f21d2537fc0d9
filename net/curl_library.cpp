#include "curl_library.h"

#include "environment.h"
#include "http_errors.h"
#include "text_codec.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace wknet {
namespace {

// The ABI the layer is compiled against, under the names its builds give it.
#ifdef _WIN32
constexpr const char* kLibraryNames[] = {"libcurl-4.dll", "libcurl.dll"};
#else
constexpr const char* kLibraryNames[] = {"libcurl.so.4"};
#endif
// CURLU_PUNYCODE, without which an international host name would go out unconverted, came with
// 7.88; CURLOPT_PROTOCOLS_STR with 7.85; a thread-safe global init with 7.84.
constexpr unsigned kLeastVersion = 0x075800;
constexpr const char* kLeastVersionText = "7.88";
// The TLS layer whose certificate checks the transport relies on.
constexpr std::string_view kTlsBackend = "OpenSSL/";

[[noreturn]] void Fail(const std::string& what) {
    throw HttpError("The HTTP library could not be loaded: " + what);
}

#ifdef _WIN32
struct LibraryCloser {
    void operator()(void* library) const noexcept { FreeLibrary(static_cast<HMODULE>(library)); }
};

// From the program's own folder only, with what the library imports in turn from there and from
// System32: a copy planted in the current folder or on PATH is never loaded.
void* Open(const char* name) {
    const std::string_view narrow(name);
    const std::wstring wide(narrow.begin(), narrow.end()); // the names are ASCII
    return LoadLibraryExW(wide.c_str(), nullptr,
                          LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* Symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// The system's text for the last failure, in the user's language.
std::string LastError() {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string message(reinterpret_cast<const char16_t*>(text), length);
    LocalFree(text);
    while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r'))
        message.pop_back();
    return "error " + std::to_string(code) +
           (message.empty() ? std::string() : ": " + TextCodec::Utf16ToUtf8(message));
}
#else
struct LibraryCloser {
    void operator()(void* library) const noexcept { dlclose(library); }
};

void* Open(const char* name) {
    dlerror();
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* Symbol(void* library, const char* name) {
    dlerror();
    return dlsym(library, name);
}

std::string LastError() {
    const char* reason = dlerror();
    return reason ? reason : "unknown reason";
}
#endif
using LibraryPtr = std::unique_ptr<void, LibraryCloser>;

[[noreturn]] void FailDl(const std::string& what) {
    Fail(what + ": " + LastError());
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

constexpr const char* kKeyLog = "SSLKEYLOGFILE";

// libcurl's OpenSSL layer opens the file named by SSLKEYLOGFILE when it initialises and writes
// every connection's secrets to it, which would let anyone holding a capture read the webhook
// URL. It reads the variable only then, so the process environment is restored right after.
// Changing the environment races with threads that read it; both programs therefore drop the
// variable at their start (PrepareProcess), before any thread runs, and this path is taken
// only where the layer is used without that (the tests).
CURLcode InitWithoutKeyLog(decltype(&::curl_global_init) init) {
    std::optional<std::string> saved;
    if (const char* value = std::getenv(kKeyLog)) {
        saved = value;
        SetProcessVariable(kKeyLog, nullptr);
    }
    const CURLcode rc = init(CURL_GLOBAL_DEFAULT);
    if (saved)
        SetProcessVariable(kKeyLog, saved->c_str());
    return rc;
}

CurlLibrary Load() {
    LibraryPtr library;
    for (const char* name : kLibraryNames) {
        library.reset(Open(name));
        if (library)
            break;
    }
    if (!library)
        FailDl(kLibraryNames[0]);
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
    Bind(lib, "curl_getdate", api.getdate);
    BindIfPresent(lib, "X509_get_default_cert_dir", api.cert_dir);
    BindIfPresent(lib, "X509_get_default_cert_dir_env", api.cert_dir_env);
    if (const CURLcode rc = InitWithoutKeyLog(globalInit); rc != CURLE_OK)
        Fail(std::string("curl_global_init: ") + api.easy_strerror(rc));
    // Kept for the life of the process: OpenSSL, which libcurl loads in turn, cleans up at exit.
    (void)library.release();
    return api;
}

} // namespace

void CurlLibrary::PrepareProcess() {
#ifdef _WIN32
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
#endif
    if (std::getenv(kKeyLog) != nullptr)
        SetProcessVariable(kKeyLog, nullptr);
}

const CurlLibrary& CurlLibrary::Get() {
    static const CurlLibrary api = Load(); // a failed load throws and is tried again next time
    return api;
}

} // namespace wknet
