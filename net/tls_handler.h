#pragma once

#include <string>

namespace wknet {

class CurlEasy;

enum class SslMode { Unassigned, sslmClient };

// The TLS transport of an HTTP client: it owns the TLS settings that the client applies to every
// https request. The peer's chain is always verified and its name always checked; no setting
// turns that off.
class TIdSSLIOHandlerSocketOpenSSL {
public:
    struct Options {
        SslMode Mode = SslMode::Unassigned;
    };

    Options& SSLOptions() noexcept { return FSSLOptions; }

    // Replaces the system's trusted roots by the certificates of one PEM bundle. Nothing in the
    // program sets it; it lets a test trust a CA that it made itself.
    void SetTrustedRootsPem(std::string pem) { FTrustedRootsPem = std::move(pem); }

    // Throws EIdException when the transport is not set up to act as a TLS client.
    void ApplyTo(CurlEasy& easy) const;

private:
    Options FSSLOptions;
    std::string FTrustedRootsPem;
};

} // namespace wknet
