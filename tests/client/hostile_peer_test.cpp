// The client's promise under a hostile or broken peer: one text back, never an empty failure
// text, a crash or a hang of its own making.

#include "client_fixture.h"
#include "http_client.h"
#include "http_errors.h"
#include "url_target.h"

#include <nlohmann/json.hpp>

#include <openssl/ssl.h>

// libcurl's headers bring in windows.h, whose ANSI/wide macro would rename the client's method.
#undef SendMessage

using namespace wktest;

namespace {

using Script = LoopbackServer::Script;
const auto ReplyAndClose = LoopbackServer::ReplyAndClose;

// The client turns a failure into its text, so a failure that came back as a success would
// look alike there: these go through the HTTP layer, where a failure is an exception.
struct BrokenCase {
    const char* name;
    Script script;
};

void ExpectEachToFail(const std::vector<BrokenCase>& cases) {
    wknet::TlsSettings tls;
    tls.SSLOptions().Mode = wknet::TlsMode::Client;
    tls.SetTrustedRootsPem(Pki::Get().ca.certPem);
    for (const bool https : {false, true}) {
        for (const BrokenCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (https ? " (https)" : " (http)"));
            LoopbackServer server(ServerOptions(https));
            server.Enqueue(c.script);
            wknet::HttpClient http;
            http.SetTlsSettings(&tls);
            try {
                const std::string body = http.Post(wknet::UrlTarget::Parse(server.Url()), "{}");
                ADD_FAILURE() << "taken as a success, with the body \"" << body << "\"";
            } catch (const wknet::HttpStatusError& e) {
                ADD_FAILURE() << "taken as an answer: " << e.what();
            } catch (const wknet::HttpError& e) {
                EXPECT_FALSE(e.Message().empty());
            }
        }
    }
}

struct PeerCase {
    const char* name;
    Script script;
    std::u16string result;
};

void ExpectEachResult(const std::vector<PeerCase>& cases) {
    for (const bool https : {false, true}) {
        for (const PeerCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (https ? " (https)" : " (http)"));
            LoopbackServer server(ServerOptions(https));
            server.Enqueue(c.script);
            EXPECT_EQ(Client(server.Url())->SendMessage(u"Meine Nachricht"), c.result);
        }
    }
}

} // namespace

TEST(HostilePeer, BrokenAnswersBecomeFailureTexts) {
    const std::string megabyteOfHeaders = [] {
        std::string block = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; block.size() < (1u << 20); ++i)
            block += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'x') + "\r\n";
        return block + "Content-Length: 2\r\n\r\nok";
    }();
    ExpectEachToFail({
        {"garbage status line", ReplyAndClose("GARBAGE IN, GARBAGE OUT\r\n\r\n")},
        {"no status line at all", ReplyAndClose("hello there, no headers here")},
        {"closed right after accepting", [](ServerConnection&) {}},
        {"closed during the headers", ReplyAndClose("HTTP/1.1 200 OK\r\nContent-Ty")},
        {
            "closed during a chunked body",
            ReplyAndClose("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"),
        },
        {
            "Content-Length larger than the body",
            ReplyAndClose("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
        },
        {"100 Continue, then hang-up", ReplyAndClose("HTTP/1.1 100 Continue\r\n\r\n")},
        {
            "header line without a colon",
            ReplyAndClose("HTTP/1.1 200 OK\r\nNoColonHere\r\nContent-Length: 2\r\n\r\nok"),
        },
        {"a megabyte of headers", ReplyAndClose(megabyteOfHeaders)},
    });
}

TEST(HostilePeer, OddButValidAnswersDecode) {
    const std::string tenMegabytes(10u << 20, 'z');
    ExpectEachResult({
        {"chunked answer",
         ReplyAndClose("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "2\r\nok\r\n3\r\n!!!\r\n0\r\n\r\n"),
         u"ok!!!"},
        {"103 before the final answer",
         LoopbackServer::Reply("HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n"
                               "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
         u"ok"},
        {"10 MB body",
         LoopbackServer::Reply("HTTP/1.1 200 OK\r\nContent-Length: " +
                               std::to_string(tenMegabytes.size()) + "\r\n\r\n" + tenMegabytes),
         U16(tenMegabytes)},
        {"body invalid in its charset",
         LoopbackServer::Reply("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                               "Content-Length: 3\r\n\r\na\xFF"
                               "b"),
         u"a\uFFFD"
         "b"},
        {"unknown charset",
         LoopbackServer::Reply("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=x-klingon\r\n"
                               "Content-Length: 2\r\n\r\n\xC3\xA4"),
         u"\u00C3\u00A4"},
        {"UTF-16 with byte-order mark",
         LoopbackServer::Reply("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-16\r\n"
                               "Content-Length: 6\r\n\r\n" +
                               std::string("\xFF\xFEo\0k\0", 6)),
         u"ok"},
        {"UTF-16 without byte-order mark",
         LoopbackServer::Reply("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-16\r\n"
                               "Content-Length: 4\r\n\r\n" +
                               std::string("\0o\0k", 4)),
         u"ok"},
    });
}

// Every certificate or TLS fault fails the send, and no request byte reaches the server.
TEST(HostilePeer, TlsFaultsFailBeforeTheRequest) {
    const TestCredential otherCa = TestPki::MakeCa("Some Other CA");
    const auto leaf = [](auto change) {
        TestPki::Leaf made;
        change(made);
        return made;
    };
    const TestCredential expired = TestPki::Issue(Pki::Get().ca, leaf([](TestPki::Leaf& l) {
                                                      l.validFromSeconds = -2 * 86400;
                                                      l.validToSeconds = -86400;
                                                  }));
    const TestCredential notYetValid = TestPki::Issue(Pki::Get().ca, leaf([](TestPki::Leaf& l) {
                                                          l.validFromSeconds = 86400;
                                                          l.validToSeconds = 2 * 86400;
                                                      }));
    const TestCredential wrongName = TestPki::Issue(
        Pki::Get().ca, leaf([](TestPki::Leaf& l) { l.subjectAltNames = {"DNS:wrong.example"}; }));

    struct TlsCase {
        const char* name;
        LoopbackServer::Options options;
        LoopbackServer::Script script;
        bool trustTestCa = true;
    };
    LoopbackServer::Options tls10 = TlsOptions();
    tls10.tls->maxProtocolVersion = TLS1_VERSION;
    const auto answerPlainly = [](ServerConnection& connection) {
        connection.ReadSome();
        connection.Write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    };
    const std::vector<TlsCase> cases = {
        {"expired", TlsOptions(expired), {}},
        {"not yet valid", TlsOptions(notYetValid), {}},
        {"wrong host name", TlsOptions(wrongName), {}},
        {"self-signed", TlsOptions(TestPki::SelfSigned({})), {}},
        {"signed by an untrusted CA", TlsOptions(TestPki::Issue(otherCa, {})), {}},
        {"test CA not trusted: system roots only", TlsOptions(), {}, false},
        {"server speaks only TLS 1.0", tls10, {}},
        {"server hangs up during the handshake", {}, [](ServerConnection& c) { c.ReadSome(); }},
        {"plain HTTP server on an https URL", {}, answerPlainly},
    };
    for (const TlsCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.options);
        if (c.script)
            server.Enqueue(c.script);
        const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/webhook";
        const std::u16string result = Client(url, c.trustTestCa)->SendMessage(u"x");
        EXPECT_FALSE(result.empty());
        ASSERT_TRUE(server.WaitForExchanges(1));
        const Exchange exchange = server.Exchanges().front();
        // A plain server sees the TLS hello; what matters is that no request follows it.
        EXPECT_EQ(exchange.received.find("POST"), std::string::npos);
        if (c.options.tls) {
            EXPECT_TRUE(exchange.received.empty());
        }
    }
}

TEST(HostilePeer, InputExtremes) {
    LoopbackServer server;
    const std::string port = std::to_string(server.Port());

    // A 5 MB card goes out whole.
    std::string card = "{\"filler\": \"" + std::string(5u << 20, 'c') + "\"}";
    EXPECT_EQ(Client(server.Url())->SendCard(U16(card)), u"");
    ASSERT_TRUE(server.WaitForExchanges(1));
    EXPECT_EQ(ParsedRequest::From(server.Exchanges()[0].received).body, card);

    // Control characters and NULs survive the round trip through JSON.
    std::u16string controls;
    for (int round = 0; round < 3; ++round)
        for (char16_t c = 0; c < 0x20; ++c)
            controls += c;
    EXPECT_EQ(Client(server.Url())->SendMessage(controls), u"");
    ASSERT_TRUE(server.WaitForExchanges(2));
    const auto json =
        nlohmann::json::parse(ParsedRequest::From(server.Exchanges()[1].received).body);
    EXPECT_EQ(json.at("text").get<std::string>(), U8(controls));

    // A 100 KB URL is sent as written.
    const std::string longPath = "/" + std::string(100u << 10, 'p');
    EXPECT_EQ(Client(server.Url(longPath))->SendMessage(u"x"), u"");
    ASSERT_TRUE(server.WaitForExchanges(3));
    EXPECT_EQ(ParsedRequest::From(server.Exchanges()[2].received).requestLine,
              "POST " + longPath + " HTTP/1.0");

    // User name and password never show in a failure text.
    std::string closedPort;
    {
        LoopbackServer gone;
        closedPort = std::to_string(gone.Port());
    }
    const std::u16string failure =
        Client("http://hookuser:s3cret@127.0.0.1:" + closedPort + "/webhook")->SendMessage(u"x");
    EXPECT_FALSE(failure.empty());
    EXPECT_EQ(failure.find(u"s3cret"), std::u16string::npos);
    EXPECT_EQ(failure.find(u"hookuser"), std::u16string::npos);
}

namespace {

// Writes the head of a long answer, then one byte at a time until the client leaves.
void Trickle(ServerConnection& connection) {
    connection.ReadRequest();
    connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    for (int i = 0; i < 600; ++i) {
        connection.Write("z");
        if (connection.PeerClosedWithin(std::chrono::milliseconds(50)))
            return;
    }
}

void NeverAnswer(ServerConnection& connection) {
    connection.ReadRequest();
    connection.WaitForPeerClose();
}

} // namespace

// Every wait has a bound: a peer that says nothing, never finishes the handshake or trickles its
// answer makes the send fail with a text that names the bound, and one that answers inside the
// bound still gets through.
TEST(HostilePeer, EveryWaitIsBounded) {
    const std::u16string exchange =
        u"Timed out after 1 s: the exchange did not end within that time";
    const std::u16string connecting =
        u"Timed out after 1 s while connecting: no connection and TLS handshake within that time";
    const struct {
        const char* name;
        bool https;
        bool tlsServer;
        Script script;
        std::chrono::milliseconds bound;
        std::u16string result;
    } cases[] = {
        {"accepts and never answers", false, false, NeverAnswer, std::chrono::seconds(1), exchange},
        {"accepts and never answers", true, true, NeverAnswer, std::chrono::seconds(1), exchange},
        {"never finishes the TLS handshake", true, false,
         [](ServerConnection& c) { c.WaitForPeerClose(); }, std::chrono::seconds(1), connecting},
        {"trickles its answer", false, false, Trickle, std::chrono::seconds(1), exchange},
        {"trickles its answer", true, true, Trickle, std::chrono::seconds(1), exchange},
        {"answers a little at a time inside the bound", true, true,
         [](ServerConnection& c) {
             c.ReadRequest();
             c.Write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n");
             for (const char* part : {"o", "k", "!"}) {
                 c.PeerClosedWithin(std::chrono::milliseconds(50));
                 c.Write(part);
             }
             c.WaitForPeerClose();
         },
         std::chrono::seconds(20), u"ok!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.https ? " (https)" : " (http)"));
        LoopbackServer server(ServerOptions(c.tlsServer));
        server.Enqueue(c.script);
        const std::string url = std::string(c.https ? "https" : "http") +
                                "://127.0.0.1:" + std::to_string(server.Port()) + "/webhook";
        const auto client = Client(url);
        client->SetTimeout(c.bound);
        EXPECT_EQ(client->SendMessage(u"x"), c.result);
        EXPECT_TRUE(server.WaitForExchanges(1));
    }
}

// An answer is read up to a cap and no further; a body at the cap still arrives whole.
TEST(HostilePeer, AnswersAreCapped) {
    wknet::HttpClient http;
    http.SetMaxAnswerBytes(1u << 20);
    const auto answer = [](std::size_t size) {
        return LoopbackServer::Reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                                     "\r\n\r\n" + std::string(size, 'z'));
    };
    LoopbackServer server;
    server.Enqueue(answer(1u << 20));
    server.Enqueue(answer((1u << 20) + 1));
    EXPECT_EQ(http.Post(wknet::UrlTarget::Parse(server.Url()), "{}").size(), 1u << 20);
    try {
        (void)http.Post(wknet::UrlTarget::Parse(server.Url()), "{}");
        ADD_FAILURE() << "an answer over the cap was taken";
    } catch (const wknet::HttpError& e) {
        EXPECT_EQ(e.Message(),
                  "The answer's body is larger than 1 MiB; the rest of it was not read");
    }
}
