#pragma once

// What the client tests share: the test CA, servers that use it, and clients that trust it.

#include "classMSTeam.h"
#include "client_test_peer.h"
#include "environment.h"
#include "loopback_server.h"
#include "test_pki.h"
#include "text_codec.h"
#include "tls_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace wktest {

inline std::u16string U16(std::string_view utf8) {
    return wknet::TextCodec::Utf8ToUtf16(utf8);
}
inline std::string U8(std::u16string_view text) {
    return wknet::TextCodec::Utf16ToUtf8(text);
}

inline const std::string kAccept =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// The request the client must send, byte for byte.
inline std::string ExpectedRequest(bool https, const std::string& target, const std::string& host,
                                   const std::string& body) {
    return "POST " + target + " HTTP/1.0\r\n" + (https ? "" : "Connection: keep-alive\r\n") +
           "Content-Type: application/json; charset=utf-8\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n" + "Host: " + host + "\r\n" +
           kAccept + "\r\n" + "Accept-Encoding: identity\r\n" +
           "User-Agent: PostmanRuntime/7.1.1\r\n" + "\r\n" + body;
}

// The test CA and a server certificate for 127.0.0.1 and ::1, made once for the whole run.
struct Pki {
    TestCredential ca = TestPki::MakeCa("Webhook Tester Test CA");
    TestCredential server = TestPki::Issue(ca, {});
    static const Pki& Get() {
        static const Pki pki;
        return pki;
    }
};

inline LoopbackServer::Options TlsOptions(const TestCredential& credential = Pki::Get().server) {
    LoopbackServer::Options options;
    options.tls = LoopbackServer::Tls{credential.certPem, credential.keyPem};
    return options;
}

inline LoopbackServer::Options ServerOptions(bool https) {
    return https ? TlsOptions() : LoopbackServer::Options{};
}

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : FName(name) {
        if (const char* old = std::getenv(name))
            FOld = old;
        wknet::SetProcessVariable(name, value);
    }
    ~ScopedEnv() { wknet::SetProcessVariable(FName.c_str(), FOld ? FOld->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string FName;
    std::optional<std::string> FOld;
};

inline std::unique_ptr<TwkMSTeam> Client(const std::string& url, bool trustTestCa = true) {
    auto client = std::make_unique<TwkMSTeam>();
    client->SetWebhookUrl(U16(url));
    if (trustTestCa)
        TwkMSTeamTestPeer::TrustRoots(*client, Pki::Get().ca.certPem);
    return client;
}

inline std::string OnlyRequest(const LoopbackServer& server) {
    EXPECT_TRUE(server.WaitForExchanges(1));
    const auto exchanges = server.Exchanges();
    EXPECT_EQ(exchanges.size(), 1u);
    return exchanges.empty() ? std::string() : exchanges.front().received;
}

} // namespace wktest
