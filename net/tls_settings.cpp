#include "tls_settings.h"

#include "ascii.h"
#include "curl_easy.h"
#include "http_errors.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace wknet {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// OpenSSL names a root in a hashed directory "<8 hex digits of the subject's hash>.<n>".
bool IsHashLinkName(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot != 8 || name.size() == 9)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool hex = IsAsciiDigit(c) || (c >= 'a' && c <= 'f');
        if (i < 8 ? !hex : (i > 8 && !IsAsciiDigit(c)))
            return false;
    }
    return true;
}

bool HasHashLinks(std::string_view directories) {
    // A list of directories, as OpenSSL takes it.
    while (!directories.empty()) {
        const std::size_t colon = directories.find(':');
        const std::string_view one = directories.substr(0, colon);
        directories =
            colon == std::string_view::npos ? std::string_view{} : directories.substr(colon + 1);
        std::error_code error;
        for (std::filesystem::directory_iterator it(std::filesystem::path(one), error), end;
             !error && it != end; it.increment(error))
            if (IsHashLinkName(it->path().filename().string()))
                return true;
    }
    return false;
}

// The system's roots as OpenSSL's hashed directory, where it looks up the one root a chain
// needs; a bundle file is parsed whole on every handshake, 146 roots costing some 20 ms a
// press. Nothing when the directory has no hash links: then the library's bundle it is.
std::optional<std::string> HashedRootDirectory() {
    const CurlLibrary& curl = CurlLibrary::Get();
    if (curl.cert_dir == nullptr)
        return std::nullopt;
    const char* overridden = curl.cert_dir_env ? std::getenv(curl.cert_dir_env()) : nullptr;
    std::string directory = overridden ? overridden : curl.cert_dir();
    // Read once for each directory named, not on every press.
    static std::mutex mutex;
    static std::optional<std::pair<std::string, bool>> seen;
    const std::lock_guard lock(mutex);
    if (!seen || seen->first != directory)
        seen.emplace(directory, HasHashLinks(directory));
    return seen->second ? std::optional(std::move(directory)) : std::nullopt;
}

} // namespace

void TlsSettings::ApplyTo(CurlEasy& easy) const {
    if (FSSLOptions.Mode != TlsMode::Client)
        throw HttpError("The TLS transport is not in client mode");
    easy.Set(CURLOPT_SSL_VERIFYPEER, 1L);
    easy.Set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!FTrustedRootsPem.empty()) {
        curl_blob blob{};
        blob.data = const_cast<char*>(FTrustedRootsPem.data());
        blob.len = FTrustedRootsPem.size();
        blob.flags = CURL_BLOB_COPY;
        easy.Set(CURLOPT_CAINFO_BLOB, &blob);
        easy.Set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
        easy.Set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
    } else if (kWindows) {
        // The Windows certificate store, as every program there trusts it.
        easy.Set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
        easy.Set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
        easy.Set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    } else if (const auto directory = HashedRootDirectory()) {
        easy.Set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
        easy.Set(CURLOPT_CAPATH, directory->c_str());
    } else {
        const curl_version_info_data* info = CurlLibrary::Get().info;
        easy.Set(CURLOPT_CAINFO, info->cainfo);
        easy.Set(CURLOPT_CAPATH, info->capath);
    }
}

} // namespace wknet
