/*
 * Puts the TLS settings on a curl handle; a wrong mode throws before any option is set.
 */
#include "tls_handler.h"

#include "curl_easy.h"
#include "http_errors.h"

namespace wknet {

void TIdSSLIOHandlerSocketOpenSSL::ApplyTo(CurlEasy& easy) const {
    if (FSSLOptions.Mode != TIdSSLMode::sslmClient)
        throw EIdException(u"The TLS transport is not in client mode");
    easy.Set(CURLOPT_SSL_VERIFYPEER, 1L);
    easy.Set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!FTrustedRootsPem.empty()) {
        curl_blob blob{};
        blob.data = const_cast<char*>(FTrustedRootsPem.data());
        blob.len = FTrustedRootsPem.size();
        blob.flags = CURL_BLOB_COPY;
        easy.Set(CURLOPT_CAINFO_BLOB, &blob);
        // Clears the CA file and directory, so that only the roots in the blob count.
        easy.Set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
        easy.Set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
}

} // namespace wknet
