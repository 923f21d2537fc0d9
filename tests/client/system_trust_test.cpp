// With no roots of its own the client trusts the system's, looked up in OpenSSL's hashed
// directory (SSL_CERT_DIR stands in for it here), and verifies exactly as strictly as with a
// bundle: the chain against those roots, and the name.

#include "client_fixture.h"

using namespace wktest;

TEST(SystemTrust, VerifiesAgainstTheHashedRootDirectory) {
    const TestCredential otherCa = TestPki::MakeCa("Some Other CA");
    TestPki::Leaf wrongName;
    wrongName.subjectAltNames = {"DNS:wrong.example"};
    const struct {
        const char* name;
        std::vector<std::string> roots;
        TestCredential server;
        bool verifies;
    } cases[] = {
        {"root in the directory",
         {otherCa.certPem, Pki::Get().ca.certPem},
         Pki::Get().server,
         true},
        {"root not in the directory", {otherCa.certPem}, Pki::Get().server, false},
        {"root in the directory, wrong name",
         {Pki::Get().ca.certPem},
         TestPki::Issue(Pki::Get().ca, wrongName),
         false},
        // No hash links at all: the library's bundle, which does not hold the test CA.
        {"directory without hash links", {}, Pki::Get().server, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HashedRootDirectory roots(c.roots);
        const ScopedEnv certDir("SSL_CERT_DIR", roots.Path().c_str());
        LoopbackServer server(TlsOptions(c.server));
        server.Enqueue(LoopbackServer::Reply("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1"));
        const std::u16string result =
            Client(server.Url(), /*trustTestCa=*/false)->SendMessage(u"Meine Nachricht");
        ASSERT_TRUE(server.WaitForExchanges(1));
        if (c.verifies) {
            EXPECT_EQ(result, u"1");
            EXPECT_EQ(server.Exchanges().front().received,
                      ExpectedRequest(true, "/webhook", server.HostHeader(),
                                      "{\"text\": \"Meine Nachricht\"}"));
        } else {
            EXPECT_NE(result, u"1");
            EXPECT_FALSE(result.empty());
            EXPECT_TRUE(server.Exchanges().front().received.empty());
        }
    }
}
