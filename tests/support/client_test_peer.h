#pragma once

// Reaches the client's TLS transport so that a test or benchmark can trust the CA it made.
// Header only: its users link the client themselves.

#include "classMSTeam.h"
#include "tls_settings.h"

#include <string>

struct TwkMSTeamTestPeer {
    static void TrustRoots(TwkMSTeam& client, const std::string& pem) {
        client.FSSL->SetTrustedRootsPem(pem);
    }
};
