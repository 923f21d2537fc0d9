// An HTTP proxy only when one is named: its authentication, its failures, its URL read as libcurl
// reads it.

#include "send_test_support.h"

using namespace wktest;

// --proxy sends through the proxy it names, with the certificate still checked end to end and
// the post arriving byte for byte; without it the proxy variables of the environment are
// ignored. The proxy's user and password are used and never printed.
TEST(WebhookSend, ProxyOnlyWhenAsked) {
    LoopbackServer target(TlsOptions());
    LoopbackServer proxy;
    const auto relay = DemandingProxy(target.Port(), "Basic realm=\"corp\"");
    const std::string proxyUrl =
        "http://proxyuser:Pr0xy%21Pa55@127.0.0.1:" + std::to_string(proxy.Port());
    proxy.Enqueue(relay);
    const ChildResult through = Send({"-v", "--proxy", proxyUrl, "--text", "via", target.Url()});
    EXPECT_EQ(through.exitCode, 0) << through.out << through.err;
    ASSERT_TRUE(target.WaitForExchanges(1));
    EXPECT_EQ(target.Exchanges()[0].received,
              ExpectedRequest(true, "/webhook", target.HostHeader(), "{\"text\": \"via\"}"));
    ASSERT_TRUE(proxy.WaitForExchanges(1));
    const std::string asked = proxy.Exchanges()[0].received;
    EXPECT_TRUE(
        asked.starts_with("CONNECT 127.0.0.1:" + std::to_string(target.Port()) + " HTTP/1.1\r\n"))
        << asked;
    // Basic proxyuser:Pr0xy!Pa55
    const std::string basic = "cHJveHl1c2VyOlByMHh5IVBhNTU=";
    EXPECT_NE(asked.find("Proxy-Authorization: Basic " + basic), std::string::npos) << asked;
    EXPECT_EQ(asked.find("POST"), std::string::npos); // the request went through the tunnel
    // No form of the credentials in any output: plain, percent-encoded, decoded, Base64.
    EXPECT_NE(through.err.find("> Proxy-Authorization: Basic ***\n"), std::string::npos)
        << through.err;
    for (const std::string& secret : std::vector<std::string>{
             "proxyuser", "Pr0xy%21Pa55", "Pr0xy!Pa55", basic, basic.substr(0, 24)})
        EXPECT_EQ((through.out + through.err).find(secret), std::string::npos) << secret;

    // With --json too, in both forms of the option: no form of the credentials anywhere.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "-v", "--proxy", proxyUrl, target.Url()},
          std::vector<std::string>{"--json", "-v", "--proxy=" + proxyUrl, target.Url()}}) {
        proxy.Enqueue(relay);
        const ChildResult json = Send(args);
        EXPECT_EQ(json.exitCode, 0) << json.out << json.err;
        for (const std::string& secret :
             std::vector<std::string>{"proxyuser", "Pr0xy%21Pa55", "Pr0xy!Pa55", basic})
            EXPECT_EQ((json.out + json.err).find(secret), std::string::npos) << secret;
    }
    ASSERT_TRUE(target.WaitForExchanges(3));

    // --reach through it too.
    proxy.Enqueue(relay);
    const ChildResult reached = Send({"--reach", "--proxy", proxyUrl, target.Url()});
    EXPECT_EQ(reached.exitCode, 0) << reached.out << reached.err;
    EXPECT_NE(reached.out.find("(the proxy)"), std::string::npos);

    const std::string proxyFromEnvironment = "http://127.0.0.1:" + std::to_string(proxy.Port());
    const ChildResult direct =
        Send({"--text", "direct", target.Url()}, {{"https_proxy", proxyFromEnvironment},
                                                  {"HTTPS_PROXY", proxyFromEnvironment},
                                                  {"http_proxy", proxyFromEnvironment},
                                                  {"ALL_PROXY", proxyFromEnvironment}});
    EXPECT_EQ(direct.exitCode, 0) << direct.out << direct.err;
    ASSERT_TRUE(target.WaitForExchanges(5));
    EXPECT_EQ(proxy.Exchanges().size(), 4u); // nothing more reached the proxy
}

// The scheme the proxy asks for is the one used: Basic, and Digest, whose answer is checked here
// as the proxy would check it.
TEST(WebhookSend, ProxyAuthenticationAsTheProxyAsks) {
    for (const std::string scheme : {"Basic", "Digest"}) {
        SCOPED_TRACE(scheme);
        LoopbackServer target(TlsOptions());
        LoopbackServer proxy;
        const std::string challenge =
            scheme == "Basic" ? "Basic realm=\"corp\""
                              : "Digest realm=\"corp\", nonce=\"5e1f0c\", qop=\"auth\", "
                                "algorithm=MD5";
        proxy.Enqueue(DemandingProxy(target.Port(), challenge));
        const ChildResult result =
            Send({"-v", "--proxy",
                  "http://proxyuser:Pr0xyPa55@127.0.0.1:" + std::to_string(proxy.Port()), "--text",
                  "via", target.Url()});
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        // The tunnel as -v shows it: the challenge, the answer with credentials masked, the
        // proxy's 200.
        EXPECT_NE(result.err.find("< HTTP/1.1 407 Proxy Authentication Required\n< "
                                  "Proxy-Authenticate: " +
                                  challenge + "\n"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("> Proxy-Authorization: " + scheme + " ***\n"), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("< HTTP/1.1 200 "), std::string::npos) << result.err;
        for (const std::string secret : {"Pr0xyPa55", "cHJveHl1c2VyOlByMHh5UGE1NQ"})
            EXPECT_EQ((result.out + result.err).find(secret), std::string::npos) << result.err;
        ASSERT_TRUE(proxy.WaitForExchanges(1));
        const std::string asked = proxy.Exchanges()[0].received;
        const std::size_t second = asked.find("CONNECT ", 1);
        ASSERT_NE(second, std::string::npos) << asked;
        EXPECT_EQ(asked.substr(0, second).find("Proxy-Authorization"), std::string::npos);
        const std::size_t at = asked.find("Proxy-Authorization: " + scheme + " ", second);
        ASSERT_NE(at, std::string::npos) << asked;
        const std::string line = asked.substr(at, asked.find("\r\n", at) - at);
        if (scheme == "Basic") {
            EXPECT_EQ(line, "Proxy-Authorization: Basic cHJveHl1c2VyOlByMHh5UGE1NQ==");
        } else {
            const std::string uri = DigestParameter(line, "uri");
            const std::string expected = Md5Hex(
                Md5Hex("proxyuser:corp:Pr0xyPa55") + ":5e1f0c:" + DigestParameter(line, "nc") +
                ":" + DigestParameter(line, "cnonce") + ":auth:" + Md5Hex("CONNECT:" + uri));
            EXPECT_EQ(DigestParameter(line, "username"), "proxyuser");
            EXPECT_EQ(DigestParameter(line, "response"), expected) << line;
        }
        ASSERT_TRUE(target.WaitForExchanges(1));
        EXPECT_TRUE(target.Exchanges()[0].received.starts_with("POST /webhook HTTP/1.0\r\n"));
    }
}

// What went wrong at the proxy is said as the proxy's: what it asks for, what it forbids, that
// it cannot be reached. Proxy variables of the environment, never used, get a hint when a
// connection fails; an unknown CA gets one about TLS-inspecting proxies.
TEST(WebhookSend, ProxyFailuresNamed) {
    LoopbackServer target(TlsOptions());
    const auto answering = [](std::string answer) {
        return [answer](ServerConnection& connection) {
            connection.ReadRequest();
            connection.Write(answer);
        };
    };
    const std::string asks = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: "
                             "Negotiate\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n"
                             "Content-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string forbids =
        "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const struct {
        const char* name;
        std::string answer; // empty: nothing listens
        bool credentials;
        std::string line;
    } cases[] = {
        {"credentials wanted", asks, false,
         "Failed: The proxy asks for a user and password (407 Proxy Authentication Required; it "
         "asks for Negotiate, Basic)"},
        {"credentials refused", asks, true,
         "Failed: The proxy refused the user and password given with it (407"},
        {"tunnel forbidden", forbids, false,
         "Failed: The proxy forbids a tunnel to the webhook's host and port (403 Forbidden)"},
        {"proxy not reachable", "", false, "Failed: The proxy cannot be reached: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<LoopbackServer> proxy;
        std::string address = ClosedUrl(false).substr(7, std::string::npos);
        address = address.substr(0, address.find('/'));
        if (!c.answer.empty()) {
            proxy.emplace();
            // libcurl may try again on a fresh connection with the credentials it has.
            for (int i = 0; i < 3; ++i)
                proxy->Enqueue(answering(c.answer));
            address = "127.0.0.1:" + std::to_string(proxy->Port());
        }
        // Never tried again: a proxy's refusal stays one, and each try would be another login.
        const ChildResult result = Send(
            {"-v", "--retry", "2", "--proxy",
             "http://" + std::string(c.credentials ? "u:Pw0rd@" : "") + address, target.Url()});
        EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
        EXPECT_TRUE(result.out.starts_with(c.line)) << result.out;
        EXPECT_EQ((result.out + result.err).find("Pw0rd"), std::string::npos);
        const bool reached = c.answer.empty();
        EXPECT_EQ(result.err.find("retrying") != std::string::npos, reached) << result.err;
        // -v shows the tunnel's requests and the proxy's answers, the credentials masked.
        if (!reached) {
            EXPECT_NE(result.err.find("> CONNECT 127.0.0.1:"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("< " + c.answer.substr(0, c.answer.find("\r\n")) + "\n"),
                      std::string::npos)
                << result.err;
        }
    }
    EXPECT_TRUE(target.Exchanges().empty());

    // A bound that runs out is said as a timeout, whatever the proxy said before it.
    LoopbackServer slow;
    slow.Enqueue([](ServerConnection& connection) {
        connection.ReadRequest();
        connection.Write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: "
                         "Basic realm=\"corp\"\r\nContent-Length: 0\r\n\r\n");
        connection.ReadRequest();
        connection.PeerClosedWithin(std::chrono::seconds(10));
    });
    const ChildResult stalled =
        Send({"--timeout", "1", "--proxy",
              "http://u:Pw0rd@127.0.0.1:" + std::to_string(slow.Port()), target.Url()});
    EXPECT_EQ(stalled.exitCode, 3);
    EXPECT_TRUE(stalled.out.starts_with("Failed: Timed out after 1 s")) << stalled.out;

    const ChildResult refused =
        Send({ClosedUrl(true)}, {{"https_proxy", "http://proxy.example:3128"}});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_NE(refused.err.find("hint: https_proxy names a proxy, which webhook-send does not use"),
              std::string::npos)
        << refused.err;

    const TestCredential otherCa = TestPki::MakeCa("Inspecting Proxy CA");
    LoopbackServer inspected(TlsOptions(TestPki::Issue(otherCa, {})));
    const ChildResult unknownCa = Send({inspected.Url()});
    EXPECT_EQ(unknownCa.exitCode, 3);
    EXPECT_NE(unknownCa.err.find("hint: the server's certificate comes from a CA that this system "
                                 "does not trust"),
              std::string::npos)
        << unknownCa.err;
    // The way that needs no root (or, on Windows, no administrator) is named too.
#ifdef _WIN32
    EXPECT_NE(unknownCa.err.find("certutil -user -addstore Root"), std::string::npos);
#else
    EXPECT_NE(unknownCa.err.find("SSL_CERT_DIR"), std::string::npos) << unknownCa.err;
#endif
}

// A proxy URL passes only as libcurl would read it as written; each mistake is named, in both
// forms of the option, nothing is sent, and the password shows nowhere.
TEST(WebhookSend, ProxyUrlsAsLibcurlReadsThem) {
    const struct {
        std::string proxy;
        std::string reason;
    } cases[] = {
        {"http://prxusr:Se kr3t@127.0.0.1:3128", "has a space or a control character"},
        {"http://prxusr:Se@kr3t@127.0.0.1:3128", "write @ in the user or password as %40"},
        {"http://prxusr:Sekr3t@127.0.0.1", "names no port (libcurl would take 1080)"},
        {"http://prxusr:Sekr3t@127.0.0.1:0", "names port 0"},
        {"socks5://prxusr:Sekr3t@127.0.0.1:1080", "must be an http:// URL"},
        {"http://prxusr:Sekr3t@127.0.0.1:3128/path", "must be an http:// URL"},
        {"http://prxusr:Sekr3t%zz@127.0.0.1:3128", "a % in the user or password that starts no"},
    };
    LoopbackServer target;
    for (const auto& c : cases) {
        for (const bool joined : {false, true}) {
            SCOPED_TRACE(c.proxy + (joined ? " (--proxy=)" : ""));
            const std::vector<std::string> args =
                joined ? std::vector<std::string>{"--proxy=" + c.proxy, target.Url()}
                       : std::vector<std::string>{"--proxy", c.proxy, target.Url()};
            const ChildResult result = Send(args);
            EXPECT_EQ(result.exitCode, 2) << result.err;
            EXPECT_TRUE(result.err.starts_with("error: the proxy URL ")) << result.err;
            EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
            for (const std::string secret : {"kr3t", "Sekr", "prxusr"})
                EXPECT_EQ((result.out + result.err).find(secret), std::string::npos) << result.err;
        }
    }
    EXPECT_TRUE(target.Exchanges().empty());
}
