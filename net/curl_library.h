#pragma once

#include <curl/curl.h>

namespace wknet {

// libcurl's entry points, loaded at the first use instead of at program start. libcurl brings
// some two dozen libraries with it (LDAP, Kerberos, RTMP, SSH, ...); mapping and relocating
// them at start-up cost the window a third of its start-up time, for a press that may never
// come.
struct CurlLibrary {
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_strerror) url_strerror = nullptr;
    decltype(&::curl_free) free = nullptr;
    decltype(&::curl_getdate) getdate = nullptr;

    // What the loaded library was built with.
    const curl_version_info_data* info = nullptr;
    // OpenSSL's default hashed certificate directory and the variable that overrides it; null
    // when the TLS library does not say.
    const char* (*cert_dir)() = nullptr;
    const char* (*cert_dir_env)() = nullptr;

    // For a program's entry point, before it loads anything or starts a thread:
    // - on Windows, libraries loaded by name come only from the program's folder and the
    //   system's, never from the current folder or PATH, where anyone may plant one;
    // - SSLKEYLOGFILE leaves the process environment, so that loading the library later never
    //   has to touch the environment while other threads may read it.
    static void PrepareProcess();

    // Loads, checks and initialises the library once; throws HttpError when it cannot. A
    // failed load leaves nothing open and is tried again at the next call.
    static const CurlLibrary& Get();
};

} // namespace wknet
