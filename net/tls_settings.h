#pragma once

#include <string>

namespace wknet {

class CurlEasy;

enum class TlsMode { Unassigned, Client };

// The TLS transport of an HTTP client: it owns the TLS settings that the client applies to every
// https request. The peer's chain is always verified and its name always checked; no setting
// turns that off.
class TlsSettings {
public:
    struct Options {
        TlsMode Mode = TlsMode::Unassigned;
    };

    Options& SSLOptions() noexcept { return FSSLOptions; }

    // Replaces the system's trusted roots by the certificates of one PEM bundle. Nothing in the
    // program sets it; it lets a test trust a CA that it made itself.
    void SetTrustedRootsPem(std::string pem) { FTrustedRootsPem = std::move(pem); }

    // Throws HttpError when the transport is not set up to act as a TLS client.
    void ApplyTo(CurlEasy& easy) const;

private:
    Options FSSLOptions;
    std::string FTrustedRootsPem;
};

} // namespace wknet
