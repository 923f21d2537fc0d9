#include "client_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace wktest;

TEST(MessageDocument, WrapsTheTextAsJsonStringContents) {
    const struct {
        std::u16string message;
        std::u16string document;
    } cases[] = {
        {u"Meine Nachricht", u"{\"text\": \"Meine Nachricht\"}"},
        {u"", u"{\"text\": \"\"}"},
        {u"say \"hi\"", u"{\"text\": \"say \\\"hi\\\"\"}"},
        {u"C:\\temp", u"{\"text\": \"C:\\\\temp\"}"},
        {u"a\r\nb\tc", u"{\"text\": \"a\\r\\nb\\tc\"}"},
        {std::u16string{u'\0', u'\x1f', u'\b', u'\f', u'\x7f'},
         u"{\"text\": \"\\u0000\\u001f\\b\\f\x7f\"}"},
        {u"/ < > & \u00E4 \u2028 \U0001F600", u"{\"text\": \"/ < > & \u00E4 \u2028 \U0001F600\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.message));
        EXPECT_EQ(TwkMSTeam::MessageDocument(c.message), c.document);
    }
}

TEST(MessageDocument, ReadsBackAsTheMessageThroughAJsonParser) {
    std::u16string everyControl;
    for (char16_t c = 0; c < 0x20; ++c)
        everyControl += c;
    for (const std::u16string& message : {std::u16string(u"quote \" backslash \\ line\nbreak"),
                                          std::u16string(u"\u00C4rger \u00FCber \u00DF"),
                                          everyControl, std::u16string(u"\"\\\"\\\\")}) {
        SCOPED_TRACE(U8(message));
        const auto json = nlohmann::json::parse(U8(TwkMSTeam::MessageDocument(message)));
        ASSERT_EQ(json.size(), 1u);
        EXPECT_EQ(json.at("text").get<std::string>(), U8(message));
    }
    // A lone surrogate reaches the wire as U+FFFD and the document stays readable.
    const auto json = nlohmann::json::parse(
        U8(TwkMSTeam::MessageDocument(std::u16string{u'x', char16_t{0xD800}, u'y'})));
    EXPECT_EQ(json.at("text").get<std::string>(), "x\xEF\xBF\xBDy");
}

// The request, byte for byte, for http and https, for bodies of every kind.
TEST(TwkMSTeamWire, SendsTheExactRequest) {
    const struct {
        bool https;
        bool card;
        std::u16string text;
        std::string body;
    } cases[] = {
        {false, false, u"Meine Nachricht", "{\"text\": \"Meine Nachricht\"}"},
        {true, false, u"Meine Nachricht", "{\"text\": \"Meine Nachricht\"}"},
        {false, false, u"", "{\"text\": \"\"}"},
        {true, false, u"Gr\u00FC\u00DFe",
         "{\"text\": \"Gr\xC3\xBC\xC3\x9F"
         "e\"}"},
        {false, true, u"", ""},
        {true, true, u"not { json", "not { json"},
        {false, true, u"{\"a\": \"\u00E4\"}\r\n", "{\"a\": \"\xC3\xA4\"}\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        LoopbackServer server(ServerOptions(c.https));
        server.Enqueue(LoopbackServer::Reply("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1"));
        const auto client = Client(server.Url("/webhook/abc"));
        const std::u16string result =
            c.card ? client->SendCard(c.text) : client->SendMessage(c.text);
        EXPECT_EQ(result, u"1");
        EXPECT_EQ(OnlyRequest(server),
                  ExpectedRequest(c.https, "/webhook/abc", server.HostHeader(), c.body));
        EXPECT_TRUE(server.Exchanges().front().peerClosed);
    }
}

// The request line carries the path and query as written; only non-ASCII bytes are escaped.
TEST(TwkMSTeamWire, SendsPathAndQueryUnchanged) {
    const struct {
        const char* suffix;
        const char* requestLine;
    } cases[] = {
        {"", "POST / HTTP/1.0"},
        {"/webhook/abc?x=1&y=%2F#fragment", "POST /webhook/abc?x=1&y=%2F HTTP/1.0"},
        {"/a/../b/./c/", "POST /a/../b/./c/ HTTP/1.0"},
        {"/%7Euser/%41", "POST /%7Euser/%41 HTTP/1.0"},
        {"/p\xC3\xA4th?q=\xC3\xBC", "POST /p%C3%A4th?q=%C3%BC HTTP/1.0"},
        {"?only=query", "POST /?only=query HTTP/1.0"},
    };
    LoopbackServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        const std::size_t before = server.Exchanges().size();
        Client(server.Url(c.suffix))->SendMessage(u"x");
        ASSERT_TRUE(server.WaitForExchanges(before + 1));
        EXPECT_EQ(ParsedRequest::From(server.Exchanges().at(before).received).requestLine,
                  c.requestLine);
    }
}

// The scheme's own port is left out of Host; IPv6 literals keep their brackets.
struct HostCase {
    bool https;
    bool ipv6;
    std::uint16_t port; // 0: any free one
    const char* host;   // null: "[::1]:<port>"
};
class HostHeader : public testing::TestWithParam<HostCase> {};

TEST_P(HostHeader, ForDefaultPortsAndIpv6) {
    const HostCase& c = GetParam();
    LoopbackServer::Options options = ServerOptions(c.https);
    options.ipv6 = c.ipv6;
    options.port = c.port;
    LoopbackServer server(options);
    if (!server.Listening())
        GTEST_SKIP() << "cannot listen on " << (c.ipv6 ? "[::1]:" : "127.0.0.1:") << c.port;
    const std::string url = server.Url("/w");
    SCOPED_TRACE(url);
    if (c.port != 0) { // the URL names the default port; the header must not
        EXPECT_NE(url.find(":" + std::to_string(c.port)), std::string::npos);
    }
    EXPECT_EQ(Client(url)->SendMessage(u"x"), u"");
    const std::string expectedHost = c.host ? c.host : "[::1]:" + std::to_string(server.Port());
    EXPECT_EQ(OnlyRequest(server),
              ExpectedRequest(c.https, "/w", expectedHost, "{\"text\": \"x\"}"));
}

INSTANTIATE_TEST_SUITE_P(TwkMSTeamWire, HostHeader,
                         testing::Values(HostCase{false, false, 80, "127.0.0.1"},
                                         HostCase{true, false, 443, "127.0.0.1"},
                                         HostCase{false, true, 0, nullptr},
                                         HostCase{true, true, 0, nullptr}));

// A front end that keeps to the ALPN rules strictly refuses an offer without "http/1.1"; an
// HTTP/1.0 client offers no ALPN at all, which every server takes.
TEST(TwkMSTeamWire, StrictAlpnServersTakeTheHandshake) {
    LoopbackServer::Options options = TlsOptions();
    options.tls->strictAlpn = true;
    LoopbackServer server(options);
    server.Enqueue(LoopbackServer::Reply("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1"));
    EXPECT_EQ(Client(server.Url("/webhook/abc"))->SendMessage(u"Meine Nachricht"), u"1");
    EXPECT_EQ(OnlyRequest(server), ExpectedRequest(true, "/webhook/abc", server.HostHeader(),
                                                   "{\"text\": \"Meine Nachricht\"}"));
    EXPECT_EQ(server.AlpnOffers(), std::vector<std::string>{""});
}

TEST(TwkMSTeamAnswer, ResultIsTheBodyOrTheStatusLine) {
    const struct {
        std::string answer;
        std::u16string result;
        bool closeEndsBody = false;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 1\r\n\r\n1",
         u"1"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", u""},
        {"HTTP/1.1 201 Created\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nGr\xC3\xBC\xC3\x9F"
         "e",
         u"Gr\u00FC\u00DF"
         "e",
         true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n\xC3\xA4", u"\u00C3\u00A4"},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", u"ok"},
        {"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nnot found",
         u"HTTP/1.1 404 Not Found"},
        {"HTTP/1.0 400 Bad Request\r\nContent-Length: 25\r\n\r\nSummary or Text required.",
         u"HTTP/1.0 400 Bad Request"},
        {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: "
         "0\r\n\r\n",
         u"HTTP/1.1 302 Found"},
        {"HTTP/1.1 500  Odd   Reason \r\nContent-Length: 0\r\n\r\n",
         u"HTTP/1.1 500  Odd   Reason "},
        {"HTTP/1.1 503\r\nContent-Length: 0\r\n\r\n", u"HTTP/1.1 503"},
        {"HTTP/1.1 410 Gone\nContent-Length: 0\n\n", u"HTTP/1.1 410 Gone"},
    };
    for (const bool https : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.answer);
            LoopbackServer server(ServerOptions(https));
            server.Enqueue(c.closeEndsBody ? LoopbackServer::ReplyAndClose(c.answer)
                                           : LoopbackServer::Reply(c.answer));
            EXPECT_EQ(Client(server.Url())->SendMessage(u"Meine Nachricht"), c.result);
            // Exactly one exchange: a redirect is not followed.
            EXPECT_TRUE(server.WaitForExchanges(1));
            EXPECT_EQ(server.Exchanges().size(), 1u);
        }
    }
}

// Each send has a connection of its own, which the client closes even when the server would
// keep it open; the requests are alike.
TEST(TwkMSTeamConnections, EverySendOpensAndClosesItsOwnConnection) {
    for (const bool https : {false, true}) {
        LoopbackServer server(ServerOptions(https));
        const std::string keepAlive =
            "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nKeep-Alive: timeout=60\r\n"
            "Content-Length: 2\r\n\r\nok";
        server.Enqueue(LoopbackServer::Reply(keepAlive));
        server.Enqueue(LoopbackServer::Reply(keepAlive));
        const auto client = Client(server.Url());
        EXPECT_EQ(client->SendMessage(u"Meine Nachricht"), u"ok");
        EXPECT_EQ(client->SendMessage(u"Meine Nachricht"), u"ok");
        ASSERT_TRUE(server.WaitForExchanges(2));
        const auto exchanges = server.Exchanges();
        ASSERT_EQ(exchanges.size(), 2u);
        EXPECT_EQ(exchanges[0].received, exchanges[1].received);
        EXPECT_TRUE(exchanges[0].peerClosed);
        EXPECT_TRUE(exchanges[1].peerClosed);
    }
}

// Cookies go back to the site on the same instance's later sends, ahead of the other header
// lines; a new instance has none.
TEST(TwkMSTeamConnections, CookiesLiveAsLongAsTheInstance) {
    LoopbackServer server;
    server.Enqueue(LoopbackServer::Reply(
        "HTTP/1.1 200 OK\r\nSet-Cookie: session=abc123; Path=/\r\nContent-Length: 0\r\n\r\n"));
    const auto first = Client(server.Url());
    first->SendMessage(u"one");
    first->SendMessage(u"two");
    Client(server.Url())->SendMessage(u"three");
    ASSERT_TRUE(server.WaitForExchanges(3));
    const auto exchanges = server.Exchanges();

    EXPECT_EQ(exchanges[0].received.find("Cookie"), std::string::npos);
    const std::string second = exchanges[1].received;
    const std::string withoutCookie =
        ExpectedRequest(false, "/webhook", server.HostHeader(), "{\"text\": \"two\"}");
    const std::size_t lineEnd = withoutCookie.find("\r\n") + 2;
    EXPECT_EQ(second, withoutCookie.substr(0, lineEnd) + "Cookie: session=abc123\r\n" +
                          withoutCookie.substr(lineEnd));
    EXPECT_EQ(exchanges[2].received.find("Cookie"), std::string::npos);
}

// Proxy settings in the environment are ignored: the request goes straight to the server and
// the would-be proxy sees nothing.
TEST(TwkMSTeamConnections, IgnoresProxyEnvironment) {
    LoopbackServer proxy;
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
    std::vector<std::unique_ptr<ScopedEnv>> environment;
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        environment.push_back(std::make_unique<ScopedEnv>(name, proxyUrl.c_str()));
    for (const char* name : {"no_proxy", "NO_PROXY"})
        environment.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    for (const bool https : {false, true}) {
        LoopbackServer server(ServerOptions(https));
        EXPECT_EQ(Client(server.Url())->SendMessage(u"x"), u"");
        EXPECT_EQ(ParsedRequest::From(OnlyRequest(server)).requestLine, "POST /webhook HTTP/1.0");
    }
    EXPECT_TRUE(proxy.Exchanges().empty());
}

// URLs that are not http or https with a host fail before any connection, with a message.
TEST(TwkMSTeamFailures, UnusableUrlsFailBeforeConnecting) {
    LoopbackServer server;
    const std::string port = std::to_string(server.Port());
    const std::vector<std::string> urls = {"",
                                           "   ",
                                           "127.0.0.1:" + port + "/webhook",
                                           "localhost:" + port + "/webhook",
                                           "file:///etc/hostname",
                                           "ftp://127.0.0.1:" + port + "/x",
                                           "gopher://127.0.0.1:" + port + "/",
                                           "http://",
                                           "https:///webhook",
                                           "  http://127.0.0.1:" + port + "/webhook"};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        const std::u16string result = Client(url)->SendMessage(u"Meine Nachricht");
        EXPECT_TRUE(result.starts_with(u"Invalid URL: ")) << U8(result);
        EXPECT_GT(result.size(), 13u);
    }
    EXPECT_TRUE(server.Exchanges().empty());
}

TEST(TwkMSTeamFailures, NetworkFailuresBecomeTheirMessage) {
    std::string closedUrl;
    {
        LoopbackServer gone;
        closedUrl = gone.Url();
    }
    const std::u16string refused = Client(closedUrl)->SendMessage(u"x");
    EXPECT_FALSE(refused.empty());
    EXPECT_NE(refused.find(u"onnect"), std::u16string::npos) << U8(refused);

    LoopbackServer hangsUp;
    hangsUp.Enqueue([](wktest::ServerConnection& connection) { connection.ReadRequest(); });
    EXPECT_FALSE(Client(hangsUp.Url())->SendMessage(u"x").empty());
}

// Credentials written into the URL are neither sent nor echoed.
TEST(TwkMSTeamFailures, UrlCredentialsAreNeverSent) {
    for (const bool https : {false, true}) {
        LoopbackServer server(ServerOptions(https));
        server.Enqueue(
            LoopbackServer::Reply("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"));
        const std::string url = server.Url();
        const std::string withUser =
            url.substr(0, url.find("//") + 2) + "hookuser:s3cret@" + url.substr(url.find("//") + 2);
        const std::u16string result = Client(withUser)->SendMessage(u"x");
        EXPECT_EQ(result, u"HTTP/1.1 401 Unauthorized");
        EXPECT_EQ(OnlyRequest(server),
                  ExpectedRequest(https, "/webhook", server.HostHeader(), "{\"text\": \"x\"}"));
    }
}
