// With no roots of its own the client trusts the system's, and verifies exactly as strictly as
// with roots it is given: the chain against those roots, and the name. On Linux the system's
// roots are OpenSSL's hashed directory (SSL_CERT_DIR stands in for it here); on Windows, the
// user's store of trusted roots.

#include "client_fixture.h"

#ifdef _WIN32
#include "user_root_store.h"
#endif

using namespace wktest;

namespace {

#ifdef _WIN32
// Wine takes a root added here without asking. Windows itself asks the user to confirm each
// one in a dialog, so on a real Windows machine this test waits for a click.
using SystemRoots = UserRootStore;
#else
class SystemRoots {
public:
    explicit SystemRoots(const std::vector<std::string>& rootPems)
        : FDirectory(rootPems)
        , FCertDir("SSL_CERT_DIR", FDirectory.Path().c_str()) {}

private:
    HashedRootDirectory FDirectory;
    ScopedEnv FCertDir;
};
#endif

} // namespace

TEST(SystemTrust, VerifiesAgainstTheSystemsRoots) {
    const TestCredential otherCa = TestPki::MakeCa("Some Other CA");
    TestPki::Leaf wrongName;
    wrongName.subjectAltNames = {"DNS:wrong.example"};
    const struct {
        const char* name;
        std::vector<std::string> roots;
        TestCredential server;
        bool verifies;
    } cases[] = {
        {"test CA trusted", {otherCa.certPem, Pki::Get().ca.certPem}, Pki::Get().server, true},
        {"test CA not trusted", {otherCa.certPem}, Pki::Get().server, false},
        {"test CA trusted, wrong name",
         {Pki::Get().ca.certPem},
         TestPki::Issue(Pki::Get().ca, wrongName),
         false},
#ifndef _WIN32
        // No hash links at all: the library's bundle, which does not hold the test CA.
        {"directory without hash links", {}, Pki::Get().server, false},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SystemRoots roots(c.roots);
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
