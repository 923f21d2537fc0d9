// webhook-send as a user runs it: a child process against the loopback server, trusting the
// test CA the way it trusts the system's roots.

#include "../client/client_fixture.h"
#include "checks.h"
#include "child_process.h"
#include "http_client.h"
#include "outcome.h"
#include "redact.h"
#include "retry.h"
#include "sample_card.h"
#ifdef _WIN32
#include "user_root_store.h"
#endif

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace wktest;

namespace {

const std::string kProgram = WK_SEND_PROGRAM;

ChildResult Send(const std::vector<std::string>& args,
                 std::vector<std::pair<std::string, std::string>> env = {},
                 const std::string& input = {}) {
#ifdef _WIN32
    static const UserRootStore roots({Pki::Get().ca.certPem});
    env.insert(env.begin(), {{"WEBHOOK_URL", ""}});
#else
    static const HashedRootDirectory roots({Pki::Get().ca.certPem});
    env.insert(env.begin(), {{"SSL_CERT_DIR", roots.Path()}, {"WEBHOOK_URL", ""}});
#endif
    return RunChild(kProgram, args, env, input);
}

// A workflow trigger's path and query, on whatever host serves it.
const std::string kWorkflowPath = "/powerautomate/automations/direct/workflows/0a1b2c3d4e5f/"
                                  "triggers/manual/paths/invoke?api-version=1&sig=s1gnature";

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

std::string AfterFirstLine(const std::string& text) {
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

std::string ClosedUrl(bool https) {
    const LoopbackServer gone(ServerOptions(https));
    return gone.Url();
}

std::string Answer(const std::string& status, const std::string& body,
                   const std::string& extraHeaders = {}) {
    return "HTTP/1.1 " + status + "\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A proxy that answers the first CONNECT with 407 and this challenge, then relays the next one,
// on the same connection, to the port.
LoopbackServer::Script DemandingProxy(std::uint16_t port, std::string challenge) {
    return [port, challenge](ServerConnection& connection) {
        if (!connection.ReadRequest())
            return;
        connection.Write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " +
                         challenge + "\r\nContent-Length: 0\r\n\r\n");
        if (connection.ReadRequest())
            connection.RelayTo(port);
    };
}

std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// One parameter of a Digest header line: name="value" or name=value.
std::string DigestParameter(const std::string& line, const std::string& name) {
    const std::regex pattern("[ ,]" + name + "=(\"([^\"]*)\"|([^,\r\n]*))");
    std::smatch match;
    if (!std::regex_search(line, match, pattern))
        return {};
    return match[2].matched ? match[2].str() : match[3].str();
}

} // namespace

// Every answer the service gives, and the ways an exchange fails, over http and https: the
// outcome line, the body shown and the exit code.
TEST(WebhookSend, TellsEachOutcome) {
    const std::string deliveryFailed =
        "Webhook message delivery failed with error: Microsoft Teams endpoint returned HTTP "
        "error 429 with ContextId tcid=0,server=msgapi-production-eus-azsc2-4-170,cv=deadbeef";
    const std::string deliveryRefused =
        "Webhook message delivery failed with error: Microsoft Teams endpoint returned HTTP "
        "error 413 with ContextId tcid=0,server=msgapi-production-eus-azsc2-4-170,cv=deadbeef";
    const std::string unauthorized =
        R"({"error":{"code":"DirectApiAuthorizationRequired","message":"The request needs a )"
        R"(valid signature."}})";
    enum class Peer { Answers, Closed, Untrusted };
    const struct {
        const char* name;
        Peer peer;
        std::string answer;
        std::string line; // the whole first line; for failures its start
        std::string body;
        int code;
    } cases[] = {
        {"delivered", Peer::Answers, Answer("200 OK", "1", "Content-Type: text/plain\r\n"),
         "Delivered: HTTP/1.1 200 OK", "1\n", 0},
        {"delivery throttled behind a 200", Peer::Answers, Answer("200 OK", deliveryFailed),
         "Throttled by the channel: HTTP/1.1 200 OK, with a body that reports the delivery "
         "failed with HTTP error 429",
         deliveryFailed + "\n", 4},
        {"delivery failed behind a 200", Peer::Answers, Answer("200 OK", deliveryRefused),
         "Refused by the service: HTTP/1.1 200 OK, with a body that reports the delivery failed",
         deliveryRefused + "\n", 1},
        {"card without summary or text", Peer::Answers,
         Answer("400 Bad Request", "Summary or Text is required."),
         "Refused by the service: HTTP/1.1 400 Bad Request", "Summary or Text is required.\n", 1},
        {"malformed JSON", Peer::Answers,
         Answer("400 Bad Request", "Bad payload received by generic incoming webhook"),
         "Refused by the service: HTTP/1.1 400 Bad Request",
         "Bad payload received by generic incoming webhook\n", 1},
        {"webhook removed", Peer::Answers, Answer("410 Gone", ""),
         "Refused by the service: HTTP/1.1 410 Gone", "", 1},
        {"accepted by a workflow", Peer::Answers, Answer("202 Accepted", ""),
         "Accepted: HTTP/1.1 202 Accepted. The service took the message; delivery to the "
         "channel is not confirmed.",
         "", 0},
        {"wrong signature", Peer::Answers,
         Answer("401 Unauthorized", unauthorized, "Content-Type: application/json\r\n"),
         "Refused by the service: HTTP/1.1 401 Unauthorized", unauthorized + "\n", 1},
        {"throttled", Peer::Answers, Answer("429 Too Many Requests", "", "Retry-After: 30\r\n"),
         "Throttled by the service: HTTP/1.1 429 Too Many Requests; it asks to retry after 30 s",
         "", 4},
        {"throttled without a time", Peer::Answers, Answer("429 Too Many Requests", ""),
         "Throttled by the service: HTTP/1.1 429 Too Many Requests; it did not say when to retry",
         "", 4},
        {"empty reason phrase", Peer::Answers, "HTTP/1.1 202 \r\nContent-Length: 0\r\n\r\n",
         "Accepted: HTTP/1.1 202. The service took the message; delivery to the channel is not "
         "confirmed.",
         "", 0},
        {"JSON without a charset is UTF-8", Peer::Answers,
         Answer("400 Bad Request", "Ung\xC3\xBCltige Anfrage \xE2\x80\x93 Karte",
                "Content-Type: application/problem+json\r\n"),
         "Refused by the service: HTTP/1.1 400 Bad Request",
         "Ung\xC3\xBCltige Anfrage \xE2\x80\x93 Karte\n", 1},
        {"control characters in the body", Peer::Answers,
         Answer("400 Bad Request",
                "a\x1b[2Jb\x07"
                "c\rd\te\x7f\xC2\x9B\nf",
                "Content-Type: text/plain; charset=utf-8\r\n"),
         "Refused by the service: HTTP/1.1 400 Bad Request",
         "a\\x1b[2Jb\\x07c\\rd\te\\x7f\\u009b\nf\n", 1},
        // A raw C1 control (the 8-bit CSI) in the status line is shown, never obeyed.
        {"C1 byte in the status line", Peer::Answers,
         "HTTP/1.1 400 Bad\x9B"
         "31mRequest\r\nContent-Length: 0\r\n\r\n",
         "Refused by the service: HTTP/1.1 400 Bad\\u009b31mRequest", "", 1},
        {"Retry-After as a date gone by", Peer::Answers,
         Answer("429 Too Many Requests", "", "Retry-After: Sun, 06 Nov 1994 08:49:37 GMT\r\n"),
         "Throttled by the service: HTTP/1.1 429 Too Many Requests; it asks to retry after 0 s", "",
         4},
        {"Retry-After too large to hold", Peer::Answers,
         Answer("429 Too Many Requests", "", "Retry-After: 99999999999999999999999\r\n"),
         "Throttled by the service: HTTP/1.1 429 Too Many Requests; it asks to wait longer than "
         "can be held (--retry waits at most 60 s)",
         "", 4},
        {"broken answer", Peer::Answers, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         "Failed: ", "", 3},
        {"connection refused", Peer::Closed, {}, "Failed: ", "", 3},
        {"untrusted certificate", Peer::Untrusted, {}, "Failed: ", "", 3},
    };
    const TestCredential otherCa = TestPki::MakeCa("Some Other CA");
    for (const bool https : {false, true}) {
        for (const auto& c : cases) {
            if (c.peer == Peer::Untrusted && !https)
                continue;
            SCOPED_TRACE(std::string(c.name) + (https ? " (https)" : " (http)"));
            std::optional<LoopbackServer> server;
            std::string url = ClosedUrl(https);
            if (c.peer != Peer::Closed) {
                server.emplace(c.peer == Peer::Untrusted ? TlsOptions(TestPki::Issue(otherCa, {}))
                                                         : ServerOptions(https));
                server->Enqueue(LoopbackServer::ReplyAndClose(c.answer));
                url = server->Url();
            }
            const ChildResult result = Send({url});
            EXPECT_EQ(result.exitCode, c.code) << result.err;
            if (c.line == "Failed: ") {
                EXPECT_TRUE(FirstLine(result.out).starts_with("Failed: ")) << result.out;
                EXPECT_GT(FirstLine(result.out).size(), 8u);
                EXPECT_EQ(AfterFirstLine(result.out), "");
            } else {
                EXPECT_EQ(FirstLine(result.out), c.line);
                EXPECT_EQ(AfterFirstLine(result.out), c.body);
            }
            if (server && c.peer == Peer::Answers) {
                ASSERT_TRUE(server->WaitForExchanges(1));
                EXPECT_EQ(server->Exchanges().size(), 1u); // one exchange, no retry
            }
            if (c.peer == Peer::Untrusted) {
                ASSERT_TRUE(server->WaitForExchanges(1));
                EXPECT_TRUE(server->Exchanges().front().received.empty());
            }
        }
    }
}

// What it posts: the test message, a text as "Send Message" would wrap it, or a card's text
// unchanged, from a file or standard input. The URL comes from the argument or WEBHOOK_URL.
TEST(WebhookSend, PostsWhatItIsGiven) {
    const std::filesystem::path card =
        std::filesystem::temp_directory_path() / ("wk-card-" + std::to_string(::getpid()));
    const std::string cardText = "{\"a\": \"\xC3\xA4\"}\r\n  not even JSON \xE2\x82\xAC";
    std::ofstream(card, std::ios::binary) << cardText;
    LoopbackServer server;
    LoopbackServer other;
    const std::string url = server.Url("/webhook/abc");
    const struct {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        std::string input;
        std::string body;
    } cases[] = {
        {{url}, {}, {}, "{\"text\": \"Meine Nachricht\"}"},
        {{"--text", "Gr\xC3\xBC\xC3\x9F \"dich\"\n", url},
         {},
         {},
         "{\"text\": \"Gr\xC3\xBC\xC3\x9F \\\"dich\\\"\\n\"}"},
        // What the checks call an error goes out with --force, byte for byte.
        {{"--force", "--card", card.string(), url}, {}, {}, cardText},
        {{"--card", "-", url}, {}, "{\"from\": \"stdin\"}", "{\"from\": \"stdin\"}"},
        {{"--force", "--card", "-", url}, {}, "", ""},
        {{"--text", "-", url},
         {},
         "piped \"log\"\r\n\xC3\xA4\n\n",
         "{\"text\": \"piped \\\"log\\\"\\r\\n\xC3\xA4\"}"},
        {{}, {{"WEBHOOK_URL", url}}, {}, "{\"text\": \"Meine Nachricht\"}"},
        {{"--text", "argument wins", url},
         {{"WEBHOOK_URL", other.Url()}},
         {},
         "{\"text\": \"argument wins\"}"},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const ChildResult result = Send(c.args, c.env, c.input);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        ASSERT_TRUE(server.WaitForExchanges(++sent));
        const std::string request = server.Exchanges().back().received;
        EXPECT_EQ(request, ExpectedRequest(false, "/webhook/abc", server.HostHeader(), c.body));
    }
    EXPECT_TRUE(other.Exchanges().empty());
    std::filesystem::remove(card);
}

// What cannot be used is a usage error, and nothing is sent.
TEST(WebhookSend, RefusesUnusableInput) {
    LoopbackServer server;
    const std::filesystem::path latin1 =
        std::filesystem::temp_directory_path() / ("wk-latin1-" + std::to_string(::getpid()));
    std::ofstream(latin1, std::ios::binary) << "{\"text\": \"Gr\xFC\xDF"
                                               "e\"}";
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string error;
    } cases[] = {
        {{}, {}, "error: no webhook URL: give it as an argument or in WEBHOOK_URL"},
        {{"--card", latin1.string(), server.Url()},
         {},
         "error: the card file \"" + latin1.string() + "\" is not valid UTF-8; nothing was sent"},
        {{"--card", "-", server.Url()},
         "\xC0\xAF overlong",
         "error: the card on standard input is not valid UTF-8; nothing was sent"},
        // Why a card file cannot be read, as the system says it.
        {{"--card", "/no/such/card.json", server.Url()},
         {},
         "error: cannot read the card file \"/no/such/card.json\": there is no such file"},
        {{"--card", folder.string(), server.Url()},
         {},
         "error: cannot read the card file \"" + folder.string() + "\": it is a folder"},
        {{"--timeout", "nan", server.Url()}, {}, "error: "},
        {{"--timeout", "-nan", server.Url()}, {}, "error: "},
        {{"--timeout", "inf", server.Url()}, {}, "error: "},
        {{"--text", "\xED\xA0\x80", server.Url()},
         {},
         "error: the text is not valid UTF-8; nothing was sent"},
        {{"--text", "a", "--card", "-", server.Url()}, {}, "error: --text excludes --card"},
        {{"--retry", "many", server.Url()}, {}, "error: "},
        {{"--sample", "nosuch"}, {}, "error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const ChildResult result = Send(c.args, {}, c.input);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.starts_with(c.error)) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(server.Exchanges().empty());
    std::filesystem::remove(latin1);
}

// An international host name goes out in its ASCII form whatever the locale; a host under
// .localhost is loopback.
TEST(WebhookSend, InternationalHostsWhateverTheLocale) {
    for (const std::string locale : {"C", "C.UTF-8", "tr_TR.UTF-8"}) {
        SCOPED_TRACE(locale);
        LoopbackServer server;
        const std::string port = std::to_string(server.Port());
        const ChildResult result = Send({"http://b\xC3\xBC"
                                         "cher.localhost:" +
                                         port + "/webhook"},
                                        {{"LC_ALL", locale}, {"LANG", locale}});
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        ASSERT_TRUE(server.WaitForExchanges(1));
        EXPECT_NE(server.Exchanges()[0].received.find("\r\nHost: xn--bcher-kva.localhost:" + port +
                                                      "\r\n"),
                  std::string::npos)
            << server.Exchanges()[0].received;
    }
}

// A card file is found by its name whatever letters it holds (on Windows, by its wide name).
TEST(WebhookSend, CardFilesByAnyName) {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() /
        fs::path(u8"Pr\u00FCfung-" + std::u8string(reinterpret_cast<const char8_t*>(
                                         std::to_string(::getpid()).c_str())));
    fs::create_directories(folder);
    const fs::path card = folder / fs::path(u8"Karte \u00E4.json");
    std::ofstream(card, std::ios::binary) << "{\"text\": \"\xC3\xA4\"}";
    const std::u8string name = card.u8string();
    LoopbackServer server;
    const ChildResult result =
        Send({"--card", std::string(name.begin(), name.end()), server.Url()});
    fs::remove_all(folder);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    ASSERT_TRUE(server.WaitForExchanges(1));
    EXPECT_EQ(ParsedRequest::From(server.Exchanges()[0].received).body, "{\"text\": \"\xC3\xA4\"}");
}

#ifdef _WIN32
// On a console, letters outside ASCII read as they were written, on both streams: bytes would be
// read in the console's code page. That code page stays the user's.
TEST(WebhookSend, ConsoleShowsEveryLetter) {
    LoopbackServer server;
    server.Enqueue(LoopbackServer::ReplyAndClose(
        Answer("400 Bad Request", "Ung\xC3\xBCltige Anfrage \xE2\x80\x93 Karte",
               "Content-Type: application/json\r\n")));
    const struct {
        std::vector<std::string> args;
        std::string shown;
        int exit;
    } cases[] = {
        {{server.Url()}, "\nUng\xC3\xBCltige Anfrage \xE2\x80\x93 Karte\n", 1}, // the body
        {{"--card",
          "Pr\xC3\xBC"
          "fung \xC3\xA4.json",
          server.Url()},
         "\"Pr\xC3\xBC"
         "fung \xC3\xA4.json\"",
         2}, // an error
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), kProgram);
        const ChildResult result = RunChild(WK_CONSOLE_PROBE, args, {{"WEBHOOK_URL", ""}});
        ASSERT_EQ(result.exitCode, 0) << result.out;
        EXPECT_EQ(FirstLine(result.out), "exit " + std::to_string(c.exit)) << result.out;
        // The code page outlives the run, in the user's console.
        EXPECT_EQ(FirstLine(AfterFirstLine(result.out)), "code page kept") << result.out;
        EXPECT_NE(result.out.find(c.shown), std::string::npos) << result.out;
    }
    // Without any standard handle (a service, a scheduled task): an exit code of 0 to 5, no
    // crash in the C runtime's checks.
    const struct {
        std::vector<std::string> args;
        int exit;
    } bare[] = {
        {{"--sample", "adaptive"}, 3},      // nothing could be written
        {{"--card", "-", server.Url()}, 2}, // no card to read
    };
    for (const auto& c : bare) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--no-handles", kProgram});
        const ChildResult result = RunChild(WK_CONSOLE_PROBE, args, {{"WEBHOOK_URL", ""}});
        EXPECT_EQ(result.out, "exit " + std::to_string(c.exit) + "\n");
    }
}
#endif

// WEBHOOK_URL is read once, wide on Windows: a letter outside the system's code page reaches
// the request as its UTF-8 bytes, as on any other system, and never as a '?'.
TEST(WebhookSend, WebhookUrlFromTheEnvironmentWhole) {
    LoopbackServer server;
    const ChildResult result =
        Send({"--text", "x"}, {{"WEBHOOK_URL", server.Url("/webhook?team=\xC3\xA4\xE2\x82\xAC")}});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    ASSERT_TRUE(server.WaitForExchanges(1));
    EXPECT_EQ(ParsedRequest::From(server.Exchanges()[0].received).requestLine,
              "POST /webhook?team=%C3%A4%E2%82%AC HTTP/1.0");
}

// A URL's secrets appear in no output, verbose included; the request and the answer do.
TEST(WebhookSend, ShowsNoSecrets) {
    LoopbackServer server;
    for (int verboseRuns = 0; verboseRuns < 2; ++verboseRuns)
        server.Enqueue(LoopbackServer::ReplyAndClose(
            Answer("401 Unauthorized", R"({"error":{"code":"DirectApiAuthorizationRequired"}})",
                   "Content-Type: application/json\r\n")));
    const std::string identifier = "0123456789abcdef0123456789abcdef";
    const std::string sig = "Zm9vYmFyc2VjcmV0c2lnbmF0dXJl";
    const std::string sp = "%2Ftriggers%2Fmanual%2Frun";
    const std::string url =
        server.Url("/workflows/" + identifier +
                   "/triggers/manual/paths/invoke?api-version=1&sp=" + sp + "&sv=1.0&sig=" + sig);
    const std::string withUser = "http://hookuser:s3cretpass@" + url.substr(7);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-v", withUser},
                                                 std::vector<std::string>{"--check", withUser}}) {
        const ChildResult result = Send(args);
        const std::string output = result.out + result.err;
        for (const std::string& secret :
             {sig, identifier, std::string("hookuser"), std::string("s3cretpass")})
            EXPECT_EQ(output.find(secret), std::string::npos) << secret << " in:\n" << output;
    }
    const ChildResult verbose = Send({"-v", withUser});
    // The permissions ("sp") are no secret, and shown.
    EXPECT_NE(verbose.err.find("> POST /workflows/0123.../triggers/manual/paths/invoke?api-"
                               "version=1&sp=" +
                               sp + "&sv=1.0&sig=*** HTTP/1.0\n"),
              std::string::npos)
        << verbose.err;
    EXPECT_NE(verbose.err.find("> User-Agent: PostmanRuntime/7.1.1\n"), std::string::npos);
    EXPECT_NE(verbose.err.find("< HTTP/1.1 401 Unauthorized\n< Content-Type: application/json\n"),
              std::string::npos);
    EXPECT_NE(verbose.err.find("DirectApiAuthorizationRequired"), std::string::npos);
    // The credentials were never sent either.
    for (const Exchange& exchange : server.Exchanges())
        EXPECT_EQ(exchange.received.find("s3cretpass"), std::string::npos);
}

// --retry tries again only where the post cannot have been taken (throttled, the service
// unavailable, no connection made), never where the message may already have arrived or the
// peer is not trusted; each wait at least 1 s and doubling, each announced.
TEST(WebhookSend, RetriesWhatAnotherTryMayChange) {
    using Script = LoopbackServer::Script;
    const auto reply = [](const std::string& status, const std::string& headers = {}) {
        return LoopbackServer::ReplyAndClose(Answer(status, "", headers));
    };
    const Script sentThenClosed = [](ServerConnection& connection) { connection.ReadRequest(); };
    enum class Peer { Scripted, Closed, Untrusted };
    const struct {
        const char* name;
        Peer peer;
        std::vector<Script> scripts;
        std::string retries;
        int exit;
        int attempts;
        std::vector<std::string> reasons; // what each retry line ends with
        bool duplicates = false;          // --retry-may-duplicate
    } cases[] = {
        {"503, then accepted",
         Peer::Scripted,
         {reply("503 Service Unavailable"), reply("202 Accepted")},
         "2",
         0,
         2,
         {"503 Service Unavailable"}},
        // A 500, 502 or 504 came from the service or its gateway, which had the post: tried
        // again only when asked, since the message may then arrive twice.
        {"500 is not tried again",
         Peer::Scripted,
         {reply("500 Internal Server Error"), reply("200 OK")},
         "1",
         5,
         1,
         {}},
        {"504 is not tried again", Peer::Scripted, {reply("504 Gateway Timeout")}, "2", 5, 1, {}},
        {"500, where duplicates are allowed",
         Peer::Scripted,
         {reply("500 Internal Server Error"), reply("200 OK")},
         "1",
         0,
         2,
         {"500 Internal Server Error"},
         true},
        {"502, where duplicates are allowed",
         Peer::Scripted,
         {reply("502 Bad Gateway"), reply("200 OK")},
         "1",
         0,
         2,
         {"502 Bad Gateway"},
         true},
        {"504 to the end, where duplicates are allowed",
         Peer::Scripted,
         {reply("504 Gateway Timeout"), reply("504 Gateway Timeout")},
         "1",
         5,
         2,
         {"504 Gateway Timeout"},
         true},
        {"Retry-After 0 still waits, and the waits double",
         Peer::Scripted,
         {reply("429 Too Many Requests", "Retry-After: 0\r\n"),
          reply("429 Too Many Requests", "Retry-After: 0\r\n"), reply("202 Accepted")},
         "5",
         0,
         3,
         {"429 Too Many Requests", "429 Too Many Requests"}},
        {"429 without Retry-After",
         Peer::Scripted,
         {reply("429 Too Many Requests"), reply("200 OK")},
         "1",
         0,
         2,
         {"429 Too Many Requests"}},
        {"Retry-After beyond the longest wait",
         Peer::Scripted,
         {reply("429 Too Many Requests", "Retry-After: 3600\r\n")},
         "2",
         4,
         1,
         {}},
        {"a refusal", Peer::Scripted, {reply("401 Unauthorized")}, "3", 1, 1, {}},
        {"501 is no passing failure",
         Peer::Scripted,
         {reply("501 Not Implemented")},
         "3",
         5,
         1,
         {}},
        {"sent, then the connection closed", Peer::Scripted, {sentThenClosed}, "3", 3, 1, {}},
        {"connection refused", Peer::Closed, {}, "1", 3, 2, {"Failed"}},
        {"certificate not trusted", Peer::Untrusted, {}, "3", 3, 1, {}},
    };
    const TestCredential otherCa = TestPki::MakeCa("Some Other CA");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<LoopbackServer> server;
        std::string url = ClosedUrl(false);
        if (c.peer == Peer::Scripted) {
            server.emplace();
            for (const Script& script : c.scripts)
                server->Enqueue(script);
        } else if (c.peer == Peer::Untrusted) {
            server.emplace(TlsOptions(TestPki::Issue(otherCa, {})));
        }
        if (server)
            url = server->Url();
        std::vector<std::string> args = {"--json", "--retry", c.retries, url};
        if (c.duplicates)
            args.push_back("--retry-may-duplicate");
        const ChildResult result = Send(args);
        EXPECT_EQ(result.exitCode, c.exit) << result.out << result.err;
        const nlohmann::json report = nlohmann::json::parse(result.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << result.out;
        EXPECT_EQ(report.value("attempts", 0), c.attempts);
        EXPECT_EQ(report.value("exit", -1), c.exit);

        // One line for each retry: the wait, the attempt to come, and why.
        std::vector<std::string> lines;
        std::istringstream err(result.err);
        for (std::string line; std::getline(err, line);)
            if (line.starts_with("retrying"))
                lines.push_back(line);
        ASSERT_EQ(lines.size(), c.reasons.size()) << result.err;
        const int total = std::stoi(c.retries) + 1;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // 1 s, then 2 s, ... each lengthened by up to a quarter.
            const std::regex shape("retrying in ([0-9.]+) s \\(attempt " + std::to_string(i + 2) +
                                   " of " + std::to_string(total) + "\\): (.*)");
            std::smatch match;
            ASSERT_TRUE(std::regex_match(lines[i], match, shape)) << lines[i];
            const double floor = static_cast<double>(1 << i);
            EXPECT_GE(std::stod(match[1]), floor);
            EXPECT_LE(std::stod(match[1]), floor * 1.25);
            EXPECT_TRUE(match[2].str().starts_with(c.reasons[i])) << lines[i];
        }
        if (c.peer == Peer::Scripted) {
            ASSERT_TRUE(server->WaitForExchanges(static_cast<std::size_t>(c.attempts)));
            const std::vector<Exchange> exchanges = server->Exchanges();
            ASSERT_EQ(exchanges.size(), static_cast<std::size_t>(c.attempts));
            for (std::size_t i = 1; i < exchanges.size(); ++i) {
                // The same bytes each time, and never sooner than the announced floor.
                EXPECT_EQ(exchanges[i].received, exchanges[0].received);
                EXPECT_GE(exchanges[i].accepted - exchanges[i - 1].accepted,
                          std::chrono::seconds(1 << (i - 1)));
            }
        }
        if (c.peer == Peer::Untrusted) {
            ASSERT_TRUE(server->WaitForExchanges(1));
            EXPECT_EQ(server->Exchanges().size(), 1u);
        }
    }
    // After the request went out, the line says that it may have arrived.
    LoopbackServer server;
    server.Enqueue(sentThenClosed);
    const ChildResult sent = Send({"--retry", "2", server.Url()});
    EXPECT_NE(sent.out.find("the request was sent, so it may have been delivered"),
              std::string::npos)
        << sent.out;
}

// The wait before each retry: 1 s doubling to 60 s, or longer where Retry-After asks, then
// lengthened by the random share, which stays within a quarter.
TEST(WebhookSendOutcome, RetryWaits) {
    using std::chrono::milliseconds;
    const struct {
        unsigned retry;
        std::optional<long> retryAfter;
        double lengthening;
        long long expected;
    } cases[] = {
        {1, std::nullopt, 0, 1000},
        {2, std::nullopt, 0, 2000},
        {3, std::nullopt, 0, 4000},
        {6, std::nullopt, 0, 32000},
        {7, std::nullopt, 0, 60000},
        {100, std::nullopt, 0, 60000},
        {1, 0, 0, 1000},
        {3, 0, 0, 4000},
        {1, 30, 0, 30000},
        {6, 30, 0, 32000},
        {1, 60, 0.25, 75000},
        {1, std::nullopt, 0.25, 1250},
        {1, std::nullopt, 0.9, 1250},
        {1, std::nullopt, -1, 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wksend::RetryWait(c.retry, c.retryAfter, c.lengthening), milliseconds(c.expected))
            << c.retry << " " << c.retryAfter.value_or(-1) << " " << c.lengthening;
}

TEST(WebhookSend, SamplesAndVersion) {
    const ChildResult messageCard = Send({"--sample", "messagecard"});
    EXPECT_EQ(messageCard.exitCode, 0);
    EXPECT_EQ(messageCard.out, std::string(kSampleMessageCard) + "\n");

    const ChildResult adaptive = Send({"--sample", "adaptive"});
    EXPECT_EQ(adaptive.exitCode, 0);
    const auto document = nlohmann::json::parse(adaptive.out);
    EXPECT_EQ(document.at("type"), "message");
    ASSERT_EQ(document.at("attachments").size(), 1u);
    const auto& attachment = document["attachments"][0];
    EXPECT_EQ(attachment.at("contentType"), "application/vnd.microsoft.card.adaptive");
    const auto& card = attachment.at("content");
    EXPECT_EQ(card.at("type"), "AdaptiveCard");
    EXPECT_EQ(card.at("version"), "1.4");
    EXPECT_EQ(card.at("body")[0].at("type"), "TextBlock");
    EXPECT_EQ(card.at("body")[1].at("type"), "FactSet");
    EXPECT_EQ(card.at("actions")[0].at("type"), "Action.OpenUrl");
    // Sample addresses stay on the reserved example domains.
    for (const auto& action : card.at("actions")) {
        const std::string target = action.at("url");
        EXPECT_TRUE(target.starts_with("https://example.com/") ||
                    target.starts_with("https://example.org/"))
            << target;
    }
    // A card the service takes without a word.
    EXPECT_TRUE(wksend::CheckDocument(adaptive.out, wksend::ServiceKind::Workflow).empty());

    const ChildResult notification = Send({"--sample", "notification"});
    EXPECT_EQ(notification.exitCode, 0);
    EXPECT_TRUE(wksend::CheckDocument(notification.out, wksend::ServiceKind::Workflow).empty());
    EXPECT_EQ(
        nlohmann::json::parse(notification.out)["attachments"][0]["content"]["body"][0]["style"],
        "attention");

    const ChildResult version = Send({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "webhook-send 1.0.0.0\n");
}

// A workflow URL's shape; nothing is ever sent to it.
const std::string kWorkflowUrl =
    "https://default0a1b2c.3d.environment.api.powerplatform.com/powerautomate/automations/direct/"
    "workflows/0123456789abcdef/triggers/manual/paths/invoke?api-version=1&sig=SECRETsig123";

// A dry run prints the very bytes a send posts: a card built from options, non-ASCII arguments
// and all, arrives at the TLS server byte for byte as the dry run showed it. --text alone is a
// card for a workflow and the window's plain text for any other webhook.
TEST(WebhookSend, DryRunShowsWhatIsPosted) {
    LoopbackServer server(TlsOptions());
    const std::vector<std::string> built = {
        "--title",   "Build 42 failed on feat/\"\xC3\xA9t\xC3\xA9\"",
        "--style",   "attention",
        "--text",    "Gr\xC3\xBC\xC3\x9F\xE2\x80\x94 \xF0\x9F\x9A\x80\nline\ttab \\ {{X}}",
        "--fact",    "Branch=feat/\"\xC3\xA9t\xC3\xA9\"",
        "--fact",    "Commit=4f2c9e1",
        "--link",    "Open the build=https://ci.example.com/builds/42?x=1&y=2",
        "--mention", "J\xC3\xBCrgen=jurgen@example.com",
        "--image",   "https://example.com/logo.png"};
    const auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool card;
    } cases[] = {
        {"a card from options", built, true},
        {"text alone, to another webhook", {"--text", "Build 42 passed"}, false},
        {"a fact alone", {"--fact", "a=b"}, true},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult dry = Send(with(c.args, {"--dry-run", server.Url("/hook")}));
        EXPECT_EQ(dry.exitCode, 0) << dry.err;
        EXPECT_EQ(dry.err.find("warning"), std::string::npos) << dry.err;
        const ChildResult real = Send(with(c.args, {server.Url("/hook")}));
        EXPECT_EQ(real.exitCode, 0) << real.err;
        ASSERT_TRUE(server.WaitForExchanges(++sent));
        EXPECT_EQ(server.Exchanges().back().received,
                  ExpectedRequest(true, "/hook", server.HostHeader(), dry.rawOut));
        EXPECT_EQ(nlohmann::json::parse(dry.out).contains("attachments"), c.card);
    }
    EXPECT_EQ(FirstLine(Send({"--dry-run", "--text", "Build 42 passed", server.Url()}).out),
              R"({"text": "Build 42 passed"})");

    // --text alone to a workflow: the card it shows, not the bare text it takes and drops; with
    // no URL a dry run checks the post as one to a workflow.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--dry-run", "--text", "Build 42 passed", kWorkflowUrl},
          std::vector<std::string>{"--dry-run", "--text", "Build 42 passed"}}) {
        const ChildResult dry = Send(args);
        EXPECT_EQ(dry.exitCode, 0) << dry.err;
        const auto document = nlohmann::json::parse(dry.out);
        EXPECT_EQ(document["attachments"][0]["content"]["body"][0]["text"], "Build 42 passed");
        EXPECT_TRUE(wksend::CheckDocument(dry.out, wksend::ServiceKind::Workflow).empty());
        EXPECT_EQ(dry.err.find("SECRETsig123"), std::string::npos);
        EXPECT_NE(dry.err.find(" bytes, an Adaptive Card in the message envelope"),
                  std::string::npos)
            << dry.err;
    }
    // -v says what it posts before the exchange.
    const ChildResult verbose = Send({"-v", "--text", "Build 42 passed", server.Url("/hook")});
    EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
    EXPECT_TRUE(verbose.err.starts_with("* posting a text message, {\"text\": ...}, 27 bytes\n"))
        << verbose.err;
    ++sent;

    // A finding is told, and an error is exit 1; --json carries the document.
    const ChildResult broken = Send({"--dry-run", "--json", "--card", "-"}, {}, "{\"a\": ");
    EXPECT_EQ(broken.exitCode, 1);
    const auto object = nlohmann::json::parse(broken.out);
    EXPECT_EQ(object["outcome"], "dry_run");
    EXPECT_EQ(object["exit"], 1);
    EXPECT_EQ(object["document"], "{\"a\": ");
    EXPECT_EQ(object["findings"][0]["level"], "error");
    EXPECT_EQ(server.Exchanges().size(), sent);
}

// --preview writes one HTML page with the document in it and the renderer inlined, whatever the
// document holds: its text cannot end the element it is in. It needs no URL and sends nothing.
TEST(WebhookSend, PreviewWritesOnePage) {
    namespace fs = std::filesystem;
    const fs::path file =
        fs::temp_directory_path() / ("wk-preview-" + std::to_string(getpid()) + " p.html");
    LoopbackServer server;
    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1))
            ++n;
        return n;
    };
    const ChildResult plain = Send({"--preview", file.string(), "--title", "Build 42"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    std::ostringstream first;
    first << std::ifstream(file, std::ios::binary).rdbuf();
    const std::size_t scripts = count(first.str(), "</script");

    const std::string hostile = "</script><script>document.title='x'</script><!--";
    const ChildResult result =
        Send({"--preview", file.string(), "--title", hostile, "--text", "hi", server.Url()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("Preview of an Adaptive Card in the message envelope, "))
        << result.out;
    EXPECT_NE(result.out.find("a workflow's default flow: posted. Nothing was sent."),
              std::string::npos);
    std::ostringstream page;
    page << std::ifstream(file, std::ios::binary).rdbuf();
    EXPECT_EQ(count(page.str(), "</script"), scripts); // the title added none
    EXPECT_NE(page.str().find("\\u003c/script>\\u003cscript>document.title="), std::string::npos);
    EXPECT_NE(page.str().find("content=\"default-src 'none'; script-src 'unsafe-inline'; "
                              "style-src 'unsafe-inline'; img-src data:\""),
              std::string::npos);
    EXPECT_EQ(page.str().find(" src=\""), std::string::npos); // nothing loaded from a file or host
    EXPECT_NE(page.str().find("For license information please see adaptivecards.min.js"),
              std::string::npos); // the renderer, inlined

    // A document a send would stop at is previewed all the same, and the exit code says so.
    const ChildResult stopped = Send({"--preview", file.string(), "--card", "-"}, {},
                                     "{\"type\":\"message\",\"attachments\":[]}");
    EXPECT_EQ(stopped.exitCode, 1) << stopped.err;
    EXPECT_NE(stopped.out.find("a workflow's default flow: failed (the \"attachments\" array is "
                               "empty"),
              std::string::npos)
        << stopped.out;
    EXPECT_NE(stopped.err.find("A send would stop: "), std::string::npos);
    const ChildResult unwritable =
        Send({"--preview", (file.parent_path() / "no such folder" / "p.html").string()});
    EXPECT_EQ(unwritable.exitCode, 2);
    EXPECT_TRUE(unwritable.err.starts_with("error: cannot write the preview to "))
        << unwritable.err;
    EXPECT_TRUE(server.Exchanges().empty());
    fs::remove(file);
}

// --var fills a card file's placeholders, from its own value or the environment; a template
// with a placeholder left empty is not sent.
TEST(WebhookSend, FillsTemplates) {
    LoopbackServer server(TlsOptions());
    const std::string cardTemplate = "{\r\n  \"text\": \"{{BRANCH}} at {{COMMIT}}\",\r\n  "
                                     "\"{{BRANCH}}\": 1\r\n}";
    const std::string filled = "{\r\n  \"text\": \"feat/\\\"\xC3\xA9\\\" \\\\ \\n at 4f2c\",\r\n  "
                               "\"{{BRANCH}}\": 1\r\n}";
    const std::vector<std::pair<std::string, std::string>> environment = {
        {"BRANCH", "feat/\"\xC3\xA9\" \\ \n"}};
    const ChildResult result = Send({"--card", "-", "--var", "BRANCH", "--var", "COMMIT=4f2c",
                                     "--var", "UNUSED=1", server.Url("/hook")},
                                    environment, cardTemplate);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "warning: --var UNUSED matches no {{UNUSED}} in the card\n");
    ASSERT_TRUE(server.WaitForExchanges(1));
    EXPECT_EQ(server.Exchanges()[0].received,
              ExpectedRequest(true, "/hook", server.HostHeader(), filled));

    const ChildResult dry =
        Send({"--dry-run", "--card", "-", "--var", "BRANCH", "--var", "COMMIT=4f2c"}, environment,
             cardTemplate);
    EXPECT_EQ(dry.rawOut, filled);

    const ChildResult missing =
        Send({"--card", "-", "--var", "BRANCH", server.Url("/hook")}, environment, cardTemplate);
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.err.starts_with("error: the card's placeholder {{COMMIT}} has no value"))
        << missing.err;
    EXPECT_EQ(server.Exchanges().size(), 1u);
}

// A card option that cannot be used is a usage error that names it, and nothing is sent.
TEST(WebhookSend, RefusesMalformedCardOptions) {
    const std::string kOneMode = "error: Requires at most 1 options be given from "
                                 "[--sample,--dry-run,--check,--reach,--preview]";
    LoopbackServer server;
    const std::string url = server.Url();
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--fact", "Branch", url}, "error: --fact \"Branch\": expected NAME=VALUE"},
        {{"--link", "Open=/builds/1", url}, "error: --link \"Open=/builds/1\": the URL must be"},
        {{"--mention", "Jane", url}, "error: --mention \"Jane\": expected NAME=ID"},
        {{"--image", "http://example.com/a.png", url},
         "error: --image \"http://example.com/a.png\""},
        {{"--style", "attention", "--text", "x", url}, "error: --style requires --title"},
        {{"--style", "red", "--title", "x", url}, "error: --style: red not in"},
        {{"--title", "x", "--card", "-", url}, "error: --card excludes --title"},
        {{"--var", "A=1", url}, "error: --var requires --card"},
        {{"--var", "A B=1", "--card", "-", url}, "error: --var \"A B=1\": a name is"},
        {{"--var", "NO_SUCH_VARIABLE_HERE", "--card", "-", url},
         "error: --var NO_SUCH_VARIABLE_HERE: there is no environment variable"},
        // The modes exclude each other, every pair of them.
        {{"--dry-run", "--reach", url}, kOneMode},
        {{"--check", "--reach", url}, kOneMode},
        {{"--sample", "adaptive", "--dry-run"}, kOneMode},
        {{"--check", "--dry-run", "--reach", url}, kOneMode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const ChildResult result = Send(c.args, {}, R"({"a": "{{A}}"})");
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.starts_with(c.error)) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // Each repeatable option takes one value, never the URL after it.
    const ChildResult repeated = Send({"--dry-run", "--fact", "a=b", "--fact", "c=d", url});
    EXPECT_EQ(repeated.exitCode, 0) << repeated.err;
    EXPECT_EQ(
        nlohmann::json::parse(repeated.out)["attachments"][0]["content"]["body"][0]["facts"].size(),
        2u);
    EXPECT_TRUE(server.Exchanges().empty());
}

// --check says what it found and sends nothing; --strict sends nothing when anything is found.
TEST(WebhookSend, CheckAndStrictSendNothing) {
    LoopbackServer server;
    const std::string quiet = "https://127.0.0.1:9/hook";
    const struct {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    } cases[] = {
        {{"--check", quiet}, 0, "No findings.\n", ""},
        {{"--check", server.Url()},
         0,
         "The service would take this post; see the warnings.\n",
         "warning: the URL is plain http: the webhook URL, which is a credential, and the "
         "message travel unencrypted\n"},
        {{"--check", "--card", "-", quiet},
         1,
         "The service would refuse this post.\n",
         "error: the document is not JSON: parse error at line 1, column 2: syntax error while "
         "parsing value - invalid literal; last read: 'no'\n"},
        {{"--strict", "--card", "-", server.Url()},
         1,
         "Not sent: --strict, and the checks found 2 things.\n",
         ""},
        // --strict makes a warning fail the check too.
        {{"--check", "--strict", server.Url()},
         1,
         "The service would take this post; see the warnings.\n",
         "warning: the URL is plain http: the webhook URL, which is a credential, and the "
         "message travel unencrypted\n"},
        // Without a URL, as a post to a workflow, whichever way the document is given.
        {{"--check", "--card", "-"},
         1,
         "No URL: checked as a post to a workflow webhook.\nThe service would refuse this post.\n",
         "error: the document is not JSON: parse error at line 1, column 2: syntax error while "
         "parsing value - invalid literal; last read: 'no'\n"},
        {{"--check", "--title", "Deployed", "--fact", "Version=1.2"},
         0,
         "No URL: checked as a post to a workflow webhook.\nNo findings.\n",
         ""},
        {{"--check", "--text", "hi"},
         0,
         "No URL: checked as a post to a workflow webhook.\nNo findings.\n",
         ""},
        // -q leaves the warnings out, and the summary does not point to them.
        {{"-q", "--check", server.Url()},
         0,
         "The service would take this post, with 1 warning that -q leaves out.\n",
         ""},
    };
    for (const auto& c : cases) {
        const ChildResult result = Send(c.args, {}, "not json");
        EXPECT_EQ(result.exitCode, c.code);
        EXPECT_EQ(result.out, c.out);
        if (!c.err.empty() || c.args.front() == "-q") {
            EXPECT_EQ(result.err, c.err);
        }
    }
    EXPECT_TRUE(server.Exchanges().empty());

    // --reach sends no document, so none is checked, and --strict does not stop it.
    server.Enqueue([](ServerConnection& connection) { connection.WaitForPeerClose(); });
    const ChildResult reached =
        Send({"--reach", "--strict", "--card", "-", server.Url()}, {}, "not json");
    EXPECT_EQ(reached.exitCode, 0) << reached.out << reached.err;
    EXPECT_TRUE(reached.out.ends_with("Reachable: nothing was sent.\n")) << reached.out;
    EXPECT_EQ(reached.err.find("document"), std::string::npos) << reached.err;
    ASSERT_TRUE(server.WaitForExchanges(1));
    EXPECT_EQ(server.Exchanges()[0].received, "");
}

// An error the checks find stops the post: exit 1, one "Not sent:" line naming it, nothing sent;
// --force posts it anyway. Warnings alone do not stop it; --strict stops on them too. A dry run
// says the same of the send it stands for.
TEST(WebhookSend, ErrorsStopThePost) {
    LoopbackServer server;
    const std::string url = server.Url(kWorkflowPath);
    const auto card = [](const std::string& members) {
        return R"({"type":"message","attachments":[{"contentType":")" +
               std::string(wksend::kAdaptiveCardType) +
               R"(","contentUrl":null,"content":{"type":"AdaptiveCard","version":"1.4",)" +
               members + "}}]}";
    };
    const auto text = [&](std::size_t size) {
        return card(R"("body":[{"type":"TextBlock","text":")" + std::string(size, 'x') + "\"}]");
    };
    const std::string tooLarge = text(29000);
    const std::string large = text(22000); // a warning: the service's wrapping may take it over
    const std::string link =
        card(R"("body":[{"type":"TextBlock","text":"Built"}],"actions":[{"type":)"
             R"("Action.OpenUrl","title":"Run","url":"{{RUN_URL}}"}])");
    const struct {
        std::vector<std::string> args;
        std::string card;
        int code;
        std::string line; // the start of standard output's first line
    } cases[] = {
        {{}, tooLarge, 1, "Not sent: the document is 29"},
        {{"--force"}, tooLarge, 0, "Accepted: "},
        {{"--var", "RUN_URL="},
         link,
         1,
         "Not sent: attachment 1's card: an Action.OpenUrl's url \"\" is not an absolute"},
        {{"--force", "--var", "RUN_URL="}, link, 0, "Accepted: "},
        {{}, large, 0, "Accepted: "},
        {{"--strict"}, large, 1, "Not sent: --strict, and the checks found 2 things."},
        {{"--force", "--strict"}, large, 2, ""},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--card", "-", url});
        SCOPED_TRACE(testing::PrintToString(args));
        if (c.code == 0)
            server.Enqueue(LoopbackServer::ReplyAndClose(Answer("202 Accepted", "")));
        const ChildResult result = Send(args, {}, c.card);
        EXPECT_EQ(result.exitCode, c.code) << result.out << result.err;
        EXPECT_TRUE(result.out.starts_with(c.line)) << result.out;
        if (c.line.starts_with("Not sent: ") && c.line.find("--strict") == std::string::npos) {
            EXPECT_TRUE(FirstLine(result.out).ends_with("; --force posts it anyway."))
                << result.out;
        }
        if (c.code == 0) {
            ASSERT_TRUE(server.WaitForExchanges(++sent));
        }
        EXPECT_EQ(server.Exchanges().size(), sent);
    }

    // The same in --json, and a dry run of each.
    const ChildResult json = Send({"--json", "--card", "-", url}, {}, tooLarge);
    EXPECT_EQ(json.exitCode, 1);
    const auto object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object["outcome"], "not_sent");
    EXPECT_TRUE(object["line"].get<std::string>().starts_with("Not sent: the document is 29"));
    EXPECT_EQ(object["findings"][1]["level"], "error");
    const ChildResult dry = Send({"--dry-run", "--card", "-", url}, {}, tooLarge);
    EXPECT_EQ(dry.exitCode, 1);
    EXPECT_NE(dry.err.find("\nA send would stop: the document is 29"), std::string::npos)
        << dry.err;
    EXPECT_EQ(Send({"--dry-run", "--force", "--card", "-", url}, {}, tooLarge).exitCode, 0);
    EXPECT_EQ(server.Exchanges().size(), sent);
}

// What the content's checks find, and what was built, as --check --json tells them.
TEST(WebhookSendChecks, Content) {
    const std::string workflow =
        "https://default0a1b.3d.environment.api.powerplatform.com" + kWorkflowPath;
    const std::string nearMiss =
        "https://default0a1b.3d.enviroment.api.powerplatform.com" + kWorkflowPath;
    const std::string bare = R"({"type":"AdaptiveCard","version":"1.5","body":[{"type":)"
                             R"("TextBlock","text":"Hi"}],"actions":[{"type":"Action.Submit"}]})";
    const std::string spaced = R"({"type":"message","attachments":[{"contentType":")" +
                               std::string(wksend::kAdaptiveCardType) +
                               R"(","contentUrl":null,"content":{"type":"AdaptiveCard",)"
                               R"("version":"1.4","body":[{"type":"TextBlock","text":)"
                               R"("{{BRANCH}} at {{ COMMIT }}"}]}}]})";
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> findings; // the start of each, in order
        std::string format;
    } cases[] = {
        {{"--text", ""},
         "",
         {"warning: attachment 1's card has an empty body and no actions",
          "warning: --text is empty"},
         "card"},
        {{"--title", "", "--text", "x"}, "", {"warning: --title is empty"}, "card"},
        {{"--card", "-"},
         spaced,
         {"warning: the card holds {{BRANCH}}, {{COMMIT}} and no --var was given"},
         "file"},
        {{"--card", "-", "--var", "BRANCH=", "--var", "COMMIT=1"},
         spaced,
         {"warning: --var BRANCH is empty"},
         "file"},
        {{"--text", "hi", "--mention", "Jane=not an id!", "--mention", "Jane=not an id!"},
         "",
         {"warning: attachment 1's card: the mention id \"not an id!\" is neither a sign-in "
          "address nor a user id"},
         "card"},
        {{"--text", "hi", "--mention", "A=a@example.com", "--mention", "B=29:1xYz-AbC", "--mention",
          "C=0a1b2c3d-4e5f-6789-abcd-ef0123456789", "--mention",
          "D=8:orgid:0a1b2c3d-4e5f-6789-abcd-ef0123456789"},
         "",
         {},
         "card"},
        {{"--card", "-"},
         bare,
         {"warning: the document is a bare Adaptive Card", "warning: the card is version 1.5",
          "warning: the card contains Action.Submit"},
         "file"},
        {{"--text", "hi", nearMiss},
         "",
         {"warning: the host \"default0a1b.3d.enviroment.api.powerplatform.com\" looks like a "
          "misspelling of the service's, ENVIRONMENT.environment.api.powerplatform.com"},
         "card"},
        {{"--text", "hi", workflow}, "", {}, "card"},
        {{"--text", "hi", "https://hooks.example.com/services/T0/B0/x"}, "", {}, "text"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--check", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const ChildResult result = Send(args, {}, c.input);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        const auto object = nlohmann::json::parse(result.out);
        EXPECT_EQ(object["format"], c.format);
        const auto& findings = object["findings"];
        ASSERT_EQ(findings.size(), c.findings.size()) << findings.dump();
        for (std::size_t i = 0; i < findings.size(); ++i)
            EXPECT_TRUE((findings[i]["level"].get<std::string>() + ": " +
                         findings[i]["text"].get<std::string>())
                            .starts_with(c.findings[i]))
                << findings[i].dump();
    }
    // With --strict a finding of content stops the check, as it would the send.
    EXPECT_EQ(Send({"--check", "--strict", "--card", "-"}, {}, spaced).exitCode, 1);
}

TEST(WebhookSendChecks, Urls) {
    const std::string legacy = "error: this is a legacy incoming-webhook URL";
    const std::string retired = "error: workflow URLs on logic.azure.com stopped working";
    const std::string plain = "warning: the URL is plain http";
    const std::string amp = "error: the query holds \"&amp;\"";
    const std::string unsigned_ = "error: the workflow URL has no \"sig\" parameter";
    const std::string nearMiss = "warning: the host \"d.3d.";
    const std::string flowPath = "/powerautomate/automations/direct/workflows/0a1b/triggers/manual/"
                                 "paths/invoke?api-version=1&sig=abc";
    const std::string workflow =
        "https://default0a1b2c.3d.environment.api.powerplatform.com:443/powerautomate/automations/"
        "direct/workflows/0123456789abcdef/triggers/manual/paths/invoke?api-version=1";
    const struct {
        std::string url;
        std::vector<std::string> findings; // the start of each
    } cases[] = {
        // Shapes the checks do not know pass without a word.
        {"https://hooks.example.com/services/T000/B000/XXXX", {}},
        {"https://127.0.0.1:8443/webhook", {}},
        {"https://chat.example.org/v1/spaces/AAA/messages?key=k&token=t", {}},
        {workflow + "&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=abc", {}},
        {"https://default0a1b2c.3d.environment.api.powerplatform.com/powerautomate/automations/"
         "direct/cu/04/workflows/0123/triggers/manual/paths/invoke?api-version=1&sig=abc",
         {}},
        {"https://hooks.example.com/webhook/abc?a=1&amp;b=2", {amp}},
        {"http://hooks.example.com/webhook", {plain}},
        {"https://outlook.office.com/webhook/abc@def/IncomingWebhook/123/456", {legacy}},
        {"HTTPS://Contoso.WEBHOOK.Office.com/webhookb2/abc@def/IncomingWebhook/1/2", {legacy}},
        {"https://prod-12.westeurope.logic.azure.com:443/workflows/0123/triggers/manual/paths/"
         "invoke?api-version=2016-06-01&sp=x&sv=1.0&sig=abc",
         {retired}},
        {workflow + "&amp;sp=%2Ftriggers%2Fmanual%2Frun&amp;sv=1.0&amp;sig=abc", {amp}},
        {workflow + "&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0", {unsigned_}},
        {"https://default0a1b2c.3d.environment.api.powerplatform.com/powerautomate/automations/"
         "direct/workflows/0123/triggers/manual/paths/invoke?sp=x&sv=1.0&sig=abc",
         {"error: the workflow URL has no \"api-version\" parameter"}},
        {"https://default0a1b2c.3d.environment.api.powerplatform.com/powerautomate/automations/"
         "direct/cu/04/workflows/0123/triggers/manual/paths/invoke?sp=x&sv=1.0",
         {"error: the workflow URL has no \"api-version\" parameter", unsigned_}},
        {"http://outlook.office.com/webhook/x", {plain, legacy}},
        // What the client cannot send to, named after the mistake that makes it.
        {"not a url", {"error: the URL has a space inside"}},
        {"hooks.example.com/webhook", {"error: the URL cannot be used: the URL names no scheme"}},
        {"ftp://x/", {"error: the URL cannot be used: the scheme \"ftp\" is not supported"}},
        {"https://x.example/a ", {"error: the URL ends with a space; was it pasted with one?"}},
        {"https://x.example/a\n",
         {"error: the URL ends with a line break; was it pasted with one?"}},
        {"\thttps://x.example/a", {"error: the URL starts with a tab; was it pasted with one?"}},
        {"https://x.example/a b", {"error: the URL has a space inside"}},
        {"https://x.example:99999/a", {"error: the URL cannot be used: "}},
        // A workflow's path on a misspelt host of the service's form; on a loopback stand-in or
        // a host of another name, no near miss.
        {"https://d.3d.enviroment.api.powerplatform.com" + flowPath, {nearMiss}},
        {"https://d.3d.environment.api.powerplatfrom.com" + flowPath, {nearMiss}},
        {"https://d.3d.environment.api.powerplatform.co" + flowPath, {nearMiss}},
        {"https://127.0.0.1:8443" + flowPath, {}},
        {"https://localhost:8443" + flowPath, {}},
        {"https://flows.example.org" + flowPath, {}},
        {"https://flows.example.org/powerautomate/automations/direct/workflows/0a1b/triggers/"
         "manual/paths/invoke?api-version=1",
         {unsigned_}},
        {"", {"error: the URL is empty"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto findings = wksend::CheckUrl(c.url);
        ASSERT_EQ(findings.size(), c.findings.size())
            << (findings.empty() ? "" : findings.back().text);
        for (std::size_t i = 0; i < findings.size(); ++i)
            EXPECT_TRUE(((findings[i].error ? "error: " : "warning: ") + findings[i].text)
                            .starts_with(c.findings[i]))
                << findings[i].text;
    }
}

TEST(WebhookSendChecks, Documents) {
    using wksend::ServiceKind;
    const std::string adaptive = R"({"type":"message","attachments":[{"contentType":)"
                                 R"("application/vnd.microsoft.card.adaptive",)"
                                 R"("contentUrl":null,"content":)";
    const std::string big = "{\"text\": \"" + std::string(wksend::kMaxMessageBytes, 'x') + "\"}";
    const auto card = [&](const std::string& members) {
        return adaptive + R"({"type":"AdaptiveCard","version":"1.4",)" + members + "}}]}";
    };
    const struct {
        std::string document;
        ServiceKind kind;
        std::vector<std::string> findings; // the start of each
    } cases[] = {
        {"{\"text\": \"hi\"}", ServiceKind::Unknown, {}},
        {"{\"text\": \"hi\"}", ServiceKind::Legacy, {}},
        {std::string(kSampleMessageCard), ServiceKind::Legacy, {}},
        {"{\n  \"text\": \"hi\",\n  oops\n}",
         ServiceKind::Unknown,
         {"error: the document is not JSON: parse error at line 3, column 3"}},
        {"", ServiceKind::Workflow, {"error: the document is not JSON"}},
        // JSON's grammar, but too large for a double: a finding, not an exception.
        {"{\"n\": 1e400}",
         ServiceKind::Workflow,
         {"error: the document is not JSON: number overflow parsing '1e400'"}},
        // The parser would stop at the NUL and judge only "{}".
        {std::string("{}\0garbage", 10),
         ServiceKind::Workflow,
         {"error: the document is not JSON: a NUL byte at offset 2, which JSON never holds"}},
        {big,
         ServiceKind::Unknown,
         {"error: the document is " + std::to_string(big.size()) + " bytes as UTF-8"}},
        {R"({"@type":"MessageCard","sections":[]})",
         ServiceKind::Legacy,
         {"error: the MessageCard has neither \"summary\" nor \"text\""}},
        {R"({"@type":"MessageCard","sections":[]})", ServiceKind::Unknown, {}},
        {adaptive + R"({"type":"AdaptiveCard","version":"1.4","body":[]}}]})",
         ServiceKind::Workflow,
         {"warning: attachment 1's card has an empty body and no actions"}},
        {"{\"text\": \"hi\"}",
         ServiceKind::Workflow,
         {"warning: a bare text document is taken (202), but the default flow then fails"}},
        // What the flow refuses although the envelope is right.
        {R"({"type":"message","attachments":[]})",
         ServiceKind::Workflow,
         {"error: the \"attachments\" array is empty"}},
        {adaptive + "null}]}",
         ServiceKind::Workflow,
         {"error: attachment 1's content is not an object: the flow refuses it"}},
        {adaptive + R"("{\"type\":\"AdaptiveCard\",\"version\":\"1.4\",\"body\":[]}"}]})",
         ServiceKind::Workflow,
         {"error: attachment 1's content is a JSON string holding the card"}},
        {R"({"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.)"
         R"(adaptive","contentUrl":null}]})",
         ServiceKind::Workflow,
         {"error: attachment 1 has no \"content\""}},
        {adaptive + R"({"version":"1.4","body":[{"type":"TextBlock","text":"x"}]}}]})",
         ServiceKind::Workflow,
         {"error: attachment 1's content has no \"type\": \"AdaptiveCard\""}},
        {adaptive + R"({"type":"AdaptiveCard","version":"1.4","body":{"type":"TextBlock"},)"
                    R"("actions":"none"}}]})",
         ServiceKind::Workflow,
         {"error: attachment 1's card's \"body\" is not an array",
          "error: attachment 1's card's \"actions\" is not an array"}},
        {R"({"type":"message","attachment":[]})",
         ServiceKind::Workflow,
         {"warning: there is no \"attachments\" array, but a singular \"attachment\""}},
        {R"({"type":"message"})",
         ServiceKind::Workflow,
         {"warning: there is no \"attachments\" array;"}},
        {R"({"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.)"
         R"(thumbnail","content":{}}]})",
         ServiceKind::Workflow,
         {"warning: attachment 1's contentType is \"application/vnd.microsoft.card.thumbnail\""}},
        {adaptive +
             R"({"type":"AdaptiveCard","version":"1.5","body":[{"type":"TextBlock","text":"x"}]}}]})",
         ServiceKind::Workflow,
         {"warning: attachment 1's card is version 1.5; above 1.4"}},
        {adaptive + R"({"type":"AdaptiveCard","version":"1.2","actions":[{"type":"Action.)"
                    R"(ShowCard","card":{"actions":[{"type":"Action.Submit"}]}}]}}]})",
         ServiceKind::Workflow,
         {"warning: attachment 1's card contains Action.Submit"}},
        // Mistakes in the card that the flow or the channel refuses, each seen in the wild.
        {card(R"("body":[{"type":"Textblock","text":"Build 42"}])"),
         ServiceKind::Workflow,
         {"error: attachment 1's card: `Textblock`: did you mean `TextBlock`?"}},
        {card(R"("body":[{"type":"Container","items":[{"type":"Paragraph","text":"x"}]}])"),
         ServiceKind::Workflow,
         {"error: attachment 1's card: `Paragraph` is no type that Adaptive Cards define"}},
        {card(R"("body":[{"type":"Table","rows":[{"type":"TableRow","cells":[]}]}])"),
         ServiceKind::Workflow,
         {"error: attachment 1's card: `Table` came in Adaptive Cards 1.5; the channel shows "
          "cards up to 1.4",
          "error: attachment 1's card: `TableRow` came in Adaptive Cards 1.5"}},
        {card(R"("body":[{"type":"Table","rows":[],"fallback":{"type":"TextBlock","text":"-"}}])"),
         ServiceKind::Workflow,
         {"warning: attachment 1's card: `Table` came in Adaptive Cards 1.5; the channel shows "
          "cards up to 1.4, so only its fallback is shown"}},
        {card(R"("body":[{"type":"TextBlock","text":"Over to <at>Jane</at>"}])"),
         ServiceKind::Workflow,
         {"warning: attachment 1's card: \"<at>Jane</at>\" has no mention entity"}},
        {card(R"("body":[{"type":"TextBlock","text":"Over to Jane"}],"msteams":{"entities":[)"
              R"({"type":"mention","text":"<at>Jane</at>","mentioned":{"id":"j@x.example",)"
              R"("name":"Jane"}}]})"),
         ServiceKind::Workflow,
         {"warning: attachment 1's card: the mention entity for \"<at>Jane</at>\" matches no"}},
        {card(R"("actions":[{"type":"Action.OpenUrl","title":"Open","url":"not a url"}])"),
         ServiceKind::Workflow,
         {"error: attachment 1's card: an Action.OpenUrl's url \"not a url\" is not an absolute "
          "http, https, mailto or tel URL; the flow refuses the card"}},
        {card(R"("body":[{"type":"Container","items":[],"selectAction":{"type":)"
              R"("Action.OpenUrl","url":"/builds/42"}}])"),
         ServiceKind::Workflow,
         {"error: attachment 1's card: a selectAction's url \"/builds/42\" is not an absolute"}},
        {card(R"("body":[{"type":"Image","url":"http://ci.example/badge.png"}])"),
         ServiceKind::Workflow,
         {"warning: attachment 1's card: an Image's url \"http://ci.example/badge.png\" is not "
          "an absolute https or data: URL"}},
        // What a host keeps for itself is not the card's: a mention entity's type, an action's
        // data; mailto and tel links, a matched mention and data: images are fine.
        {card(R"("body":[{"type":"TextBlock","text":"Hi <at>Jane</at>"},{"type":"Image",)"
              R"("url":"data:image/png;base64,AAAA"}],"actions":[{"type":"Action.OpenUrl",)"
              R"("url":"mailto:ops@x.example"},{"type":"Action.OpenUrl","url":"tel:+4930123"},)"
              R"({"type":"Action.Execute","verb":"ack","data":{"type":"approve"}}],)"
              R"("msteams":{"entities":[{"type":"mention","text":"<at>Jane</at>",)"
              R"("mentioned":{"id":"j@x.example","name":"Jane"}}]})"),
         ServiceKind::Workflow,
         {}},
        {card(R"("body":[{"type":"TextBlock","text":")" + std::string(21000, 'x') + "\"}]"),
         ServiceKind::Workflow,
         {"warning: the document is 21"}},
        {std::string(kSampleMessageCard),
         ServiceKind::Workflow,
         {"warning: a MessageCard is taken by a workflow webhook, but its buttons are not shown"}},
        {adaptive + std::string(14000, '[') + std::string(14000, ']') + "}]}",
         ServiceKind::Workflow,
         {"warning: the document is 28",
          "warning: the document is nested more than 64 levels deep"}},
        {adaptive + R"({"type":"AdaptiveCard","version":"1.4","body":)" + std::string(60, '[') +
             std::string(60, ']') + "}}]}",
         ServiceKind::Workflow,
         {}},
        {R"({"type":"message","attachments":[{"contentType":)" + std::string(14000, '[') +
             std::string(14000, ']') + "}]}",
         ServiceKind::Workflow,
         {"warning: the document is 28",
          "warning: the document is nested more than 64 levels deep"}},
        {R"({"type":"message","attachments":[{"contentType":[1]}]})",
         ServiceKind::Workflow,
         {"warning: attachment 1's contentType is not a text"}},
        {R"({"type":"message","attachments":[{"contentType":)"
         R"("application/vnd.microsoft.card.adaptive","content":{"type":"AdaptiveCard",)"
         R"("version":"1.4","body":[{"type":"TextBlock","text":"x"}]}}]})",
         ServiceKind::Workflow,
         {"warning: attachment 1 has no \"contentUrl\": some flows' triggers refuse"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document.substr(0, 80));
        const auto findings = wksend::CheckDocument(c.document, c.kind);
        ASSERT_EQ(findings.size(), c.findings.size())
            << (findings.empty() ? "" : findings.back().text);
        for (std::size_t i = 0; i < findings.size(); ++i)
            EXPECT_TRUE(((findings[i].error ? "error: " : "warning: ") + findings[i].text)
                            .starts_with(c.findings[i]))
                << findings[i].text;
    }
}

// Retry-After in each form RFC 9110 allows, measured from a fixed moment.
TEST(WebhookSendOutcome, RetryAfterInEveryForm) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(784111777));
    const struct {
        std::string value;
        std::optional<long> seconds;
    } cases[] = {
        {"120", 120},
        {"Sun, 06 Nov 1994 08:51:37 GMT", 120},
        {"Sunday, 06-Nov-94 08:51:37 GMT", 120},
        {"Sun Nov  6 08:51:37 1994", 120},
        {"Sat, 05 Nov 1994 08:49:37 GMT", 0},
        {"Mon, 07 Nov 1994 08:49:37 GMT", 86400},
        {"Sun, 06 Nov 1994 08:51:37 CET", std::nullopt},
        {"Sun, 32 Nov 1994 08:51:37 GMT", std::nullopt},
        {"soon", std::nullopt},
        {"-5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        wknet::HttpExchange exchange;
        exchange.Answered = true;
        exchange.Status = 429;
        exchange.StatusLine = "HTTP/1.1 429 Too Many Requests";
        exchange.HeaderLines = {"Retry-After: " + c.value};
        EXPECT_EQ(wksend::Judge(exchange, u"", now).retryAfter, c.seconds);
    }
}

// No wait without end: a server that never answers is given up on after --timeout.
TEST(WebhookSend, TimesOut) {
    LoopbackServer server;
    server.Enqueue([](ServerConnection& connection) {
        connection.ReadRequest();
        connection.WaitForPeerClose();
    });
    const ChildResult result = Send({"--timeout", "1", server.Url()});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "Failed: Timed out after 1 s: the exchange did not end within that "
                          "time; the request was sent, so it may have been delivered\n");
    EXPECT_TRUE(server.WaitForExchanges(1));
    EXPECT_EQ(Send({"--timeout", "0", server.Url()}).exitCode, 2);
}

// A URL the client cannot use is a usage error with its reason named, and nothing is sent;
// --check reports it as an error.
TEST(WebhookSend, UnusableUrlsSendNothing) {
    LoopbackServer server;
    const std::string url = server.Url();
    const struct {
        std::string url;
        std::string error;
    } cases[] = {
        {url + "\n", "error: the URL ends with a line break; was it pasted with one?\n"},
        {url + " ", "error: the URL ends with a space; was it pasted with one?\n"},
        {"not a url", "error: the URL has a space inside; a URL has none\n"},
        {"ftp://127.0.0.1/x", "error: the URL cannot be used: the scheme \"ftp\" is not "
                              "supported; only http and https URLs can be used\n"},
        {"http://127.0.0.1:99999/x", "error: the URL cannot be used: "},
        {"127.0.0.1/webhook", "error: the URL cannot be used: the URL names no scheme"},
        // What pasting adds beyond ASCII, named by its code point, wherever it stands.
        {url + "\xC2\xA0", "error: the URL ends with U+00A0 (a no-break space), which pasting"},
        {url + "?sig=a\xE2\x80\x8B"
               "b",
         "error: the URL has U+200B (a zero-width space) inside"},
        {url + "\xE2\x80\x8C", "error: the URL ends with U+200C (a zero-width non-joiner)"},
        {url + "\xE2\x80\x8D", "error: the URL ends with U+200D (a zero-width joiner)"},
        {url + "\xE2\x81\xA0", "error: the URL ends with U+2060 (a word joiner)"},
        {"\xEF\xBB\xBF" + url, "error: the URL starts with U+FEFF"},
        {url + "\xE2\x80\xA8", "error: the URL ends with U+2028 (a line separator)"},
        {url + "\xE2\x80\xA9", "error: the URL ends with U+2029 (a paragraph separator)"},
        {url + "\xC2\x85", "error: the URL ends with U+0085 (a next-line control (NEL))"},
        {"\xE2\x80\x9C" + url + "\xE2\x80\x9D",
         "error: the URL starts with U+201C (a left double quotation mark)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const ChildResult sent = Send({c.url});
        EXPECT_EQ(sent.exitCode, 2);
        EXPECT_EQ(sent.out, "");
        EXPECT_TRUE(sent.err.starts_with(c.error)) << sent.err;
        // Exit 2 as a send, since nothing could be sent.
        const ChildResult checked = Send({"--check", c.url});
        EXPECT_EQ(checked.exitCode, 2);
        EXPECT_EQ(checked.out, "The URL cannot be used; nothing could be sent.\n");
        EXPECT_TRUE(checked.err.starts_with(c.error)) << checked.err;
        // And as a dry run: one code for an unusable URL in every mode.
        const ChildResult dry = Send({"--dry-run", c.url});
        EXPECT_EQ(dry.exitCode, 2);
        EXPECT_TRUE(dry.err.starts_with(c.error)) << dry.err;
    }
    EXPECT_TRUE(server.Exchanges().empty());
}

// A card file is read within its bounds: nested deeper than any real card but within the
// bound, it is checked without a crash and, without --check, posted unchanged; past the bound
// of depth or size it is refused before anything is sent.
TEST(WebhookSend, CardFilesWithinBounds) {
    LoopbackServer server;
    const auto nested = [](std::size_t depth) {
        return R"({"type":"message","attachments":[{"contentType":)"
               R"("application/vnd.microsoft.card.adaptive","content":)" +
               std::string(depth, '[') + std::string(depth, ']') + "}]}";
    };
    const std::string deep = nested(990);
    const ChildResult checked = Send({"--check", "--card", "-", server.Url()}, {}, deep);
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_NE(checked.err.find("warning: the document is nested more than 64 levels deep"),
              std::string::npos);
    const ChildResult sent = Send({"--card", "-", server.Url()}, {}, deep);
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_TRUE(server.WaitForExchanges(1));
    EXPECT_EQ(ParsedRequest::From(server.Exchanges()[0].received).body, deep);

    const std::string large(1024 * 1024 + 1, ' ');
    const struct {
        std::string card;
        std::string error;
    } refused[] = {
        {nested(30000), "error: the card on standard input is nested more than 1000 levels deep"},
        {"[" + large + "]", "error: the card on standard input is larger than 1024 KiB"},
    };
    for (const auto& c : refused)
        for (const char* mode : {"--check", "--dry-run", "--json"}) {
            SCOPED_TRACE(mode);
            const ChildResult result = Send({mode, "--card", "-", server.Url()}, {}, c.card);
            EXPECT_EQ(result.exitCode, 2);
            EXPECT_TRUE(result.err.starts_with(c.error)) << result.err.substr(0, 200);
        }
    EXPECT_EQ(server.Exchanges().size(), 1u);
}

#ifndef _WIN32
// Every path ends in an exit code of 0 to 5, whatever happened to the standard streams: a closed
// standard input is no empty card, and a closed or full output is the failure it is.
TEST(WebhookSend, ExitCodesWhateverTheStreams) {
    LoopbackServer server;
    const std::string noise(256 * 1024, '\x01');
    for (int i = 0; i < 2; ++i)
        server.Enqueue(LoopbackServer::ReplyAndClose(Answer("200 OK", noise)));
    const struct {
        const char* name;
        std::string shell; // $0 is the program, $1 the URL
        int exit;
    } cases[] = {
        {"standard input closed", R"("$0" --card - "$1" <&-)", 2},
        {"standard output closed", R"("$0" --sample adaptive >&-)", 3},
        {"standard output full", R"("$0" --sample adaptive >/dev/full)", 3},
        {"a pipe closed early", R"("$0" "$1" | head -c 10 >/dev/null; exit "${PIPESTATUS[0]}")", 3},
        {"a pipe closed early, with --json",
         R"("$0" --json -v "$1" 2>&1 | head -c 10 >/dev/null; exit "${PIPESTATUS[0]}")", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult result =
            RunChild("/bin/bash", {"-c", c.shell, kProgram, server.Url()}, {{"WEBHOOK_URL", ""}});
        EXPECT_EQ(result.exitCode, c.exit) << result.err;
    }
    // The card on a closed standard input was never posted.
    EXPECT_LE(server.Exchanges().size(), 2u);
}
#endif

// What is shown of an answer is bounded, as text and in --json, with its whole size said; the
// secrets are hidden before the cut, so that the cut never leaves a piece of one.
TEST(WebhookSend, AnswersShownWithinBounds) {
    LoopbackServer server;
    const std::string sig = "Zm9vYmFyc2VjcmV0c2lnbmF0dXJl";
    const std::string body = std::string(65530, 'a') + sig + "\n";
    for (int i = 0; i < 2; ++i)
        server.Enqueue(LoopbackServer::ReplyAndClose(Answer("400 Bad Request", body)));
    const std::string url = server.Url("/webhook?sig=" + sig);
    const ChildResult text = Send({url});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.out.find("(the answer's body is " + std::to_string(body.size()) +
                            " bytes; the first 65536 are shown)"),
              std::string::npos)
        << text.out.substr(text.out.size() - 200);
    const ChildResult json = Send({"--json", url});
    const nlohmann::json report = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report.value("body_bytes", 0u), body.size());
    EXPECT_LE(report.value("body", std::string()).size(), 65536u);
    for (const std::string& output : {text.out + text.err, json.out + json.err})
        EXPECT_EQ(output.find(sig.substr(0, 6)), std::string::npos);
}

// The credential in no byte of any output: one URL with a marker in each secret it carries, run
// through every kind of mistake the command line can report, the checks, -v, and answers that
// echo the request's path and query.
TEST(WebhookSend, NoOutputShowsTheCredential) {
    const std::string marker = "Zq7Xw9";
    LoopbackServer server;
    const std::string target = "/workflows/abcd" + marker + "efghijklmnop/invoke?api-version=1&" +
                               "token=tok" + marker + "&SIG=s" + marker + "%C3%A9";
    const std::string url = "http://user" + marker + ":pass" + marker +
                            "@127.0.0.1:" + std::to_string(server.Port()) + target;
    const std::string echoed = "No route for POST " + target + " (Host 127.0.0.1)";
    const std::vector<std::vector<std::string>> runs = {
        {"--check", "card.json", url}, // --card forgotten: the URL is one positional too many
        {url, url},
        {"--retry", url},
        {"--timeout", url},
        {"--sample", url},
        {url, "--text"},
        {"--bogus", url},
        {"--text", "a", "--card", url, url},
        {"--card", url, url},
        {"--check", url},
        {"-v", url},
        {"-v", url},
        {url},
        // Without its scheme, and in the --option=value form.
        {"http://127.0.0.1:1/", url.substr(7)},
        {"--text=" + url.substr(7), "--card=" + url},
        {"--proxy=" + url, "--text", "x", "http://127.0.0.1:1/"},
    };
    server.Enqueue(LoopbackServer::ReplyAndClose(
        Answer("401 Unauthorized", R"({"error":{"message":")" + echoed + R"("}}")",
               "Content-Type: application/json\r\n")));
    server.Enqueue(LoopbackServer::ReplyAndClose(Answer("404 Not Found", echoed + "\n" + url)));
    server.Enqueue(LoopbackServer::ReplyAndClose(Answer("202 Accepted", "")));
    // Once as text, once as JSON for scripts.
    for (const bool json : {false, true}) {
        for (std::vector<std::string> args : runs) {
            if (json)
                args.insert(args.begin(), "--json");
            SCOPED_TRACE(testing::PrintToString(args));
            const ChildResult result = Send(args);
            const std::string output = result.out + result.err;
            EXPECT_FALSE(output.empty());
            EXPECT_EQ(output.find(marker), std::string::npos) << output;
            EXPECT_EQ(output.find("s\xC3\xA9"), std::string::npos) << output;
        }
        server.Enqueue(LoopbackServer::ReplyAndClose(
            Answer("401 Unauthorized", R"({"error":{"message":")" + echoed + R"("}}")",
                   "Content-Type: application/json\r\n")));
        server.Enqueue(LoopbackServer::ReplyAndClose(Answer("404 Not Found", echoed + "\n" + url)));
        server.Enqueue(LoopbackServer::ReplyAndClose(Answer("202 Accepted", "")));
    }
    // From the environment too.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--check", "extra"}}) {
        const ChildResult result = Send(args, {{"WEBHOOK_URL", url}});
        EXPECT_EQ((result.out + result.err).find(marker), std::string::npos)
            << result.out << result.err;
    }
    EXPECT_EQ(server.Exchanges().size(), 6u);
}

// The webhook's and the proxy's own secrets never go into a message, whichever way they would
// get in and in whatever form: refused before anything is sent, in every mode, the place named
// and the value shown nowhere. Everything else in a document is shown as it will be posted.
TEST(WebhookSend, RefusesSecretsInTheMessage) {
    LoopbackServer server;
    const std::string sig = "S1gn4tureXy";
    const std::string url = server.Url("/workflows/abc/triggers/manual/paths/invoke?api-version=1"
                                       "&sig=" +
                                       sig);
    const std::string proxy = "http://pr0xyuser:Pr0xyPass@127.0.0.1:9";
    const std::string encoded = "%53%31gn4tureXy"; // percent-encoded
    const struct {
        std::vector<std::string> args;
        std::string card; // on standard input, for --card -
        std::string where;
    } cases[] = {
        {{"--text", "see " + url}, "", "--text"},
        {{"--title", "t", "--fact", "url=" + url}, "", "--fact"},
        {{"--title", "t", "--link", "Build=" + url}, "", "--link"},
        {{"--title", "t", "--image", "https://img.example/a.png?s=" + sig}, "", "--image"},
        {{"--title", "t", "--mention", "Jane=" + sig + "@example.com"}, "", "--mention"},
        {{"--title", "t", "--fact", "x=" + encoded}, "", "--fact"},
        {{"--card", "-", "--var", "A=" + sig}, R"({"a":"{{A}}"})", "--var A"},
        {{"--card", "-"}, R"({"a":"S1gn4tureXy"})", "the card"},
        {{"--card", "-"}, R"({"a":"x"})", ""}, // the control: no secret, posted
        {{"--proxy", proxy, "--text", "Pr0xyPass"}, "", "--text"},
        // No --force overrides it.
        {{"--force", "--title", "t", "--link", "Build=" + url}, "", "--link"},
    };
    for (const char* mode : {"", "--dry-run", "--check"}) {
        for (const auto& c : cases) {
            if (c.args.front() == "--force" && std::string_view(mode) == "--check")
                continue; // a check posts nothing to force
            std::vector<std::string> args = c.args;
            if (*mode != '\0')
                args.insert(args.begin(), mode);
            args.push_back(url);
            SCOPED_TRACE(testing::PrintToString(args));
            if (c.where.empty() && *mode == '\0')
                server.Enqueue(LoopbackServer::ReplyAndClose(Answer("202 Accepted", "")));
            const std::size_t before = server.Exchanges().size();
            const ChildResult result = Send(args, {}, c.card);
            const std::string output = result.out + result.err;
            if (c.where.empty()) {
                EXPECT_EQ(result.exitCode, 0) << output;
                continue;
            }
            EXPECT_EQ(result.exitCode, 2) << output;
            EXPECT_TRUE(result.err.starts_with("error: " + c.where + " holds a secret")) << output;
            for (const std::string& secret : {sig, std::string("Pr0xyPass"), encoded})
                EXPECT_EQ(output.find(secret), std::string::npos) << output;
            EXPECT_EQ(server.Exchanges().size(), before);
        }
    }
    // What is not the webhook's own is shown as it will be posted: another site's token, a
    // workflow's path.
    const ChildResult dry =
        Send({"--dry-run", "--link", "Open=https://ci.example.com/b?token=1234567890", "--fact",
              "path=/workflows/0123456789abcdef0123/run", url});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find("https://ci.example.com/b?token=1234567890"), std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("/workflows/0123456789abcdef0123/run"), std::string::npos) << dry.out;
}

// A one-letter secret is hidden where it stands in its URL, and nowhere else.
// A parameter is a secret by what its decoded name contains, whatever the case, and whether
// '&' or ';' separates it; what names no secret stays.
TEST(WebhookSendRedaction, SecretNamesByPattern) {
    const struct {
        std::string parameter;
        bool hidden;
    } cases[] = {
        {"client_secret", true}, {"api-key", true},    {"X-Amz-Signature", true},
        {"access-token", true},  {"auth_token", true}, {"private_token", true},
        {"pwd", true},           {"PassPhrase", true}, {"credential_id", true},
        {"%73ig", true},         {"api%2Dkey", true},  {"id_jwt", true},
        {"x-hmac", true},        {"SessionId", true},  {"sp", false},
        {"api-version", false},  {"format", false},    {"sv", false},
    };
    for (const auto& c : cases) {
        for (const char separator : {'&', ';'}) {
            const std::string value = "v4lue" + std::to_string(c.hidden);
            const std::string query =
                "?a=1" + std::string(1, separator) + c.parameter + "=" + value;
            // A fragment's parameters are read alike.
            const wksend::Redactor fragment("https://h.example/x#" + c.parameter + "=" + value);
            EXPECT_EQ(fragment.Apply("at " + value + ".").find(value) == std::string::npos,
                      c.hidden);
            const wksend::Redactor redact("https://h.example/x" + query);
            const std::string shown = redact.Apply("POST /x" + query + " HTTP/1.0");
            EXPECT_EQ(shown.find(value) == std::string::npos, c.hidden) << shown;
        }
    }
}

// Redaction takes one pass over the text: an answer echoing the secret a million times is
// redacted whole, each echo replaced.
TEST(WebhookSendRedaction, ManyEchoes) {
    const wksend::Redactor redact("https://h.example/x?sig=0123456789abcdef");
    std::string echoes;
    for (int i = 0; i < 1000000; ++i)
        echoes += "0123456789abcdef ";
    const std::string shown = redact.Apply(echoes);
    EXPECT_EQ(shown.find("0123"), std::string::npos);
    EXPECT_EQ(shown.size(), echoes.size() - 1000000 * (16 - 3));
}

// What is hidden and what is not, from the text of an argument alone: no URL parser is needed
// (one that refuses the text still has its secrets found), a short secret is hidden wherever it
// stands whole, and nothing but secrets is touched.
TEST(WebhookSendRedaction, WhatIsHidden) {
    const struct {
        std::string source;
        bool webhook;
        std::string text;
        std::string shown;
    } cases[] = {
        {"https://h.example/x?sig=k3y", true, "invalid signature k3y.", "invalid signature ***."},
        {"https://h.example/x?sig=k3y", true, "k3yboard, xk3y", "k3yboard, xk3y"},
        {"https:host.example/p?sig=SECRETVALUE1234", false,
         "Value https:host.example/p?sig=SECRETVALUE1234 not in range",
         "Value https:host.example/p?sig=*** not in range"},
        {"HTTPS:\\\\host.example\\p?sig=S3CRETVAL", false, "\"S3CRETVAL\"", "\"***\""},
        {"http://us3r:pa55w0rd@proxy.example:3128", false,
         "Proxy-Authorization: Basic dXMzcjpwYTU1dzByZA==, us3r, pa55w0rd",
         "Proxy-Authorization: Basic ***, ***, ***"},
        // Percent-encoded, decoded and JSON-escaped forms.
        {"https://h.example/x?token=a%2Fb%2Fc%2Fd%2Fe", false, "a/b/c/d/e and a\\/b\\/c\\/d\\/e",
         "*** and ***"},
        {"https://h.example/x?token=%C3%A9t%C3%A9s3cret", false, R"(\u00e9t\u00e9s3cret)", "***"},
        {"https://h.example/x?token=%C3%A9t%C3%A9s3cret", false, "\xC3\xA9t\xC3\xA9s3cret", "***"},
        // Nothing else: file names, link texts, long folder names, other schemes.
        {"/tmp/averyveryverylongfolder/card.json", false,
         "\"/tmp/averyveryverylongfolder/card.json\"",
         "\"/tmp/averyveryverylongfolder/card.json\""},
        {"Open=ftp://ci.example.com/1", false, "--link \"Open=ftp://ci.example.com/1\"",
         "--link \"Open=ftp://ci.example.com/1\""},
        {"Owner=alice@example.com", false, "Owner=alice@example.com", "Owner=alice@example.com"},
        // A webhook URL's long path identifiers, its start kept.
        {"https://h.example/webhookb2/0123456789abcdef0123@tenant/IncomingWebhook/x", true,
         "POST /webhookb2/0123456789abcdef0123@tenant/IncomingWebhook/x",
         "POST /webhookb2/0123.../IncomingWebhook/x"},
        // Overlapping secrets leave no byte of either.
        {"https://h.example/x?sig=abcdefgh12&token=gh12ijklmnop", false, "abcdefgh12ijklmnop.",
         "***."},
        // Read as a parser that allows spaces reads it: the name "x sig", the value up to '&'.
        {"https://h.example/?x sig=ABCDEFGHIJ", false, "[ABCDEFGHIJ]", "[***]"},
        {"https://h.example/?sig=ABCD EFGH&a=1", false, "'ABCD EFGH' ABCD", "'***' ***"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        wksend::Redactor redact;
        redact.AddSource(c.source, c.webhook);
        EXPECT_EQ(redact.Apply(c.text), c.shown);
        EXPECT_EQ(redact.Holds(c.text), c.text != c.shown);
    }
}

// Each answer the service is known to give gets one line that says what it means and what to
// do; an answer it is not known to give gets none. Exit codes are those of the outcome.
TEST(WebhookSend, HintsForKnownAnswers) {
    const auto error = [](const std::string& code) {
        return R"({"error":{"code":")" + code + R"(","message":"Some text."}})";
    };
    const std::string json = "Content-Type: application/json\r\n";
    const std::string legacy = "/webhookb2/abc@def/IncomingWebhook/1/2";
    const std::string flow = kWorkflowPath;
    const struct {
        std::string answer;
        std::string path;
        std::vector<std::string> words; // in the hint; none: no hint at all
        int code;
    } cases[] = {
        {Answer("400 Bad Request", error("TriggerInputSchemaMismatch"), json),
         "/x",
         {"envelope", "--sample adaptive", "contentUrl"},
         1},
        {Answer("400 Bad Request", error("InvalidRequestContent"), json),
         "/x",
         {"not JSON", "--check"},
         1},
        {Answer("400 Bad Request", error("MissingApiVersionParameter"), json),
         "/x",
         {"api-version=1", "copy the URL again"},
         1},
        {Answer("401 Unauthorized", error("DirectApiAuthorizationRequired"), json),
         "/x",
         {"no \"sig\"", "Anyone"},
         1},
        {Answer("401 Unauthorized", error("DirectApiInvalidAuthorizationSignature"), json),
         "/x",
         {"does not match", "&amp;", "copy the URL again"},
         1},
        {Answer("409 Conflict", error("WorkflowTriggerIsNotEnabled"), json),
         "/x",
         {"turned off", "turn it on"},
         1},
        {Answer("404 Not Found", error("WorkflowNotFound"), json), "/x", {"deleted", "id"}, 1},
        {Answer("404 Not Found",
                R"({"message":"The request URL does not match any known API routes."})"),
         "/x",
         {"path was altered"},
         1},
        {Answer("400 Bad Request", "Summary or Text is required."),
         legacy,
         {"\"summary\" or \"text\""},
         1},
        {Answer("200 OK", "Webhook message delivery failed with error: 429"),
         legacy,
         {"did not deliver", "429"},
         1},
        {Answer("429 Too Many Requests", "", "Retry-After: 1\r\n"),
         "/x",
         {"throttling", "--retry"},
         4},
        {Answer("202 Accepted", ""), flow, {"receipt", "run history", "docs/workflows.md"}, 0},
        // Only a workflow's 202 is a receipt for a run to come.
        {Answer("202 Accepted", ""), "/x", {}, 0},
        {Answer("429 Too Many Requests", "", "Retry-After: 120\r\n"),
         "/x",
         {"longer than --retry waits", "Retry-After"},
         4},
        // The status speaks where the code is not one the hints know.
        {Answer("429 Too Many Requests", error("TooManyRequests"), json),
         "/x",
         {"throttling", "--retry"},
         4},
        {Answer("404 Not Found",
                R"({"error":{"code":"InvalidRoute","message":"The request URL does not match )"
                R"(any known API routes."}})",
                json),
         "/x",
         {"path was altered"},
         1},
        // A URL with its sig was not cut.
        {Answer("401 Unauthorized", error("DirectApiAuthorizationRequired"), json),
         "/x?api-version=1&sig=abc",
         {"signed in to the tenant", "has its \"sig\", so it was not cut"},
         1},
        // Hostile answers cost no more than a pass: deep nesting, a top level that is no object.
        {Answer("401 Unauthorized", std::string(200000, '['), json), "/x", {}, 1},
        {Answer("401 Unauthorized", R"([{"error":{"code":"WorkflowNotFound"}}])", json),
         "/x",
         {},
         1},
        // The code decides, not the wording; nothing is guessed.
        {Answer("400 Bad Request", error("SomethingNew") + " not JSON", json), "/x", {}, 1},
        {Answer("400 Bad Request", error("SomethingNew"), json), "/x", {}, 1},
        {Answer("410 Gone", ""), "/x", {}, 1},
        {Answer("500 Internal Server Error", "oops"), "/x", {}, 5},
        {Answer("200 OK", "1"), legacy, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        LoopbackServer server;
        server.Enqueue(LoopbackServer::ReplyAndClose(c.answer));
        const ChildResult result = Send({server.Url(c.path)});
        EXPECT_EQ(result.exitCode, c.code) << result.out << result.err;
        const std::size_t at = result.err.find("hint: ");
        if (c.words.empty()) {
            EXPECT_EQ(at, std::string::npos) << result.err;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << result.err;
        const std::string hint = result.err.substr(at, result.err.find('\n', at) - at);
        for (const std::string& word : c.words)
            EXPECT_NE(hint.find(word), std::string::npos) << word << " not in: " << hint;
        // -q leaves hints and warnings out; the outcome stays.
        LoopbackServer again;
        again.Enqueue(LoopbackServer::ReplyAndClose(c.answer));
        const ChildResult quiet = Send({"-q", again.Url(c.path)});
        EXPECT_EQ(quiet.exitCode, c.code);
        EXPECT_EQ(quiet.err, "");
        EXPECT_EQ(FirstLine(quiet.out), FirstLine(result.out));
    }
    // A 410 means the connector is gone only where the URL is a legacy webhook's, whose host no
    // loopback server has.
    wknet::HttpExchange gone;
    gone.Answered = true;
    gone.Status = 410;
    gone.StatusLine = "HTTP/1.1 410 Gone";
    const wksend::Outcome outcome = wksend::Judge(gone, u"");
    wksend::HintContext legacyHook, workflow;
    legacyHook.kind = wksend::ServiceKind::Legacy;
    workflow.kind = wksend::ServiceKind::Workflow;
    const auto hint = wksend::Hint(gone, outcome, legacyHook);
    ASSERT_TRUE(hint.has_value());
    EXPECT_NE(hint->find("connector was removed"), std::string::npos);
    EXPECT_FALSE(wksend::Hint(gone, outcome, workflow).has_value());
}

#ifndef _WIN32
// Installed, the 202 hint names the guide installed beside the program, wherever the prefix.
TEST(WebhookSend, HintNamesTheInstalledGuide) {
    namespace fs = std::filesystem;
    const fs::path prefix = fs::temp_directory_path() / ("wk-prefix-" + std::to_string(getpid()));
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/doc/webhook-send");
    fs::copy_file(kProgram, prefix / "bin/webhook-send");
    const fs::path guide = prefix / "share/doc/webhook-send/workflows.md";
    std::ofstream(guide) << "# Workflows\n";
    LoopbackServer server;
    server.Enqueue(LoopbackServer::ReplyAndClose(Answer("202 Accepted", "")));
    const ChildResult installed =
        RunChild((prefix / "bin/webhook-send").string(), {server.Url(kWorkflowPath)});
    fs::remove_all(prefix);
    EXPECT_EQ(installed.exitCode, 0) << installed.err;
    EXPECT_NE(installed.err.find(", and " + guide.string() + " shows how"), std::string::npos)
        << installed.err;
}
#endif

// --json: one object on standard output for each outcome, with what a script needs.
TEST(WebhookSend, JsonForEachOutcome) {
    const struct {
        std::string answer; // empty: nothing listens
        std::string outcome;
        int exit;
        nlohmann::json status;
        nlohmann::json body;
        nlohmann::json retryAfter;
        bool hint;
    } cases[] = {
        {Answer("200 OK", "1"), "delivered", 0, 200, "1", nullptr, false},
        {Answer("202 Accepted", ""), "accepted", 0, 202, nullptr, nullptr, true},
        {Answer("401 Unauthorized", R"({"error":{"code":"DirectApiAuthorizationRequired"}})",
                "Content-Type: application/json\r\n"),
         "refused", 1, 401, R"({"error":{"code":"DirectApiAuthorizationRequired"}})", nullptr,
         true},
        {Answer("429 Too Many Requests", "slow down", "Retry-After: 7\r\n"), "throttled", 4, 429,
         "slow down", 7, true},
        {Answer("503 Service Unavailable", ""), "service_failed", 5, 503, nullptr, nullptr, false},
        {"", "failed", 3, nullptr, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        std::optional<LoopbackServer> server;
        std::string url = ClosedUrl(false);
        if (!c.answer.empty()) {
            server.emplace();
            server->Enqueue(LoopbackServer::ReplyAndClose(c.answer));
            url = server->Url(kWorkflowPath);
        }
        const ChildResult result = Send({"--json", "--text", "hi", url});
        EXPECT_EQ(result.exitCode, c.exit);
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
        const nlohmann::json report = nlohmann::json::parse(result.out);
        EXPECT_EQ(report.at("outcome"), c.outcome);
        EXPECT_EQ(report.at("exit"), c.exit);
        EXPECT_EQ(report.at("status"), c.status);
        EXPECT_EQ(report.at("status_line").is_string(), !c.status.is_null());
        EXPECT_EQ(report.at("body"), c.body);
        EXPECT_EQ(report.at("retry_after"), c.retryAfter);
        EXPECT_EQ(report.at("hint").is_string(), c.hint) << report.dump();
        EXPECT_EQ(report.at("attempts"), 1);
        // The plain http URL's warning, as a finding.
        ASSERT_EQ(report.at("findings").size(), 1u);
        EXPECT_EQ(report["findings"][0].at("level"), "warning");
        EXPECT_EQ(result.err.find("hint:"), std::string::npos);
    }
}

// --json: exactly one object on standard output whatever happens, with every key, for the
// paths that end without an exchange too.
TEST(WebhookSend, JsonOnEveryPath) {
    LoopbackServer server;
    server.Enqueue([](ServerConnection& connection) { connection.WaitForPeerClose(); });
    const std::string quiet = "https://127.0.0.1:9/hook";
    const struct {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        std::string outcome;
        int exit;
        std::string line; // the start of it
    } cases[] = {
        {{"--bogus", quiet}, {}, "usage", 2, "error: The following argument"},
        {{}, {}, "usage", 2, "error: no webhook URL"},
        {{"--timeout", "nan", quiet}, {}, "usage", 2, "error: "},
        {{"not a url"}, {}, "usage", 2, "The URL cannot be used; nothing was sent."},
        {{"--check", quiet}, {}, "checked", 0, "No findings."},
        {{"--check", "--card", "-", quiet}, {}, "checked", 1, "The service would refuse"},
        {{"--check", "not a url"}, {}, "checked", 2, "The URL cannot be used"},
        {{"--strict", server.Url()}, {}, "not_sent", 1, "Not sent: --strict"},
        {{"--reach", server.Url()}, {}, "reachable", 0, "Reachable: nothing was sent."},
        {{"--reach", ClosedUrl(false)}, {}, "unreachable", 3, "Not reachable: "},
        {{"--help"}, {}, "help", 0, "Posts a message"},
        {{"--version", quiet}, {}, "version", 0, "webhook-send 1."},
        {{"--sample", "adaptive"}, {}, "sample", 0, "The adaptive sample"},
#ifndef _WIN32
        {{quiet},
         {{"LD_LIBRARY_PATH", WK_NOT_LIBCURL_DIR}},
         "failed",
         3,
         "error: The HTTP library could not be loaded: "},
#endif
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--json");
        SCOPED_TRACE(testing::PrintToString(args));
        const ChildResult result = Send(args, c.env, "not json");
        EXPECT_EQ(result.exitCode, c.exit) << result.out << result.err;
        ASSERT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
        const nlohmann::json report = nlohmann::json::parse(result.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << result.out;
        EXPECT_EQ(report.value("outcome", ""), c.outcome);
        EXPECT_EQ(report.value("exit", -1), c.exit);
        EXPECT_TRUE(report.value("line", "").starts_with(c.line)) << report.dump();
        for (const char* key :
             {"status", "status_line", "body", "retry_after", "hint", "findings", "attempts"})
            EXPECT_TRUE(report.contains(key)) << key;
        if (c.outcome == "reachable") {
            EXPECT_FALSE(report.value("steps", nlohmann::json::array()).empty());
        } else if (c.outcome == "help") {
            EXPECT_NE(report.value("help", "").find("--json"), std::string::npos);
        } else if (c.outcome == "sample") {
            EXPECT_TRUE(nlohmann::json::parse(report.value("document", "")).is_object());
        }
    }
    // A flag given a value is refused, as the one object when the flag is --json.
    for (const char* json : {"--json=1", "--json=false"}) {
        const ChildResult result = Send({json, "--check", quiet});
        EXPECT_EQ(result.exitCode, 2) << json;
        const nlohmann::json report = nlohmann::json::parse(result.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << json << ": " << result.out;
        EXPECT_EQ(report.value("outcome", ""), "usage");
    }
    EXPECT_EQ(Send({"--quiet=1", "--check", quiet}).exitCode, 2);
#ifndef _WIN32
    // Without libcurl, the line names the package to install.
    const ChildResult missing =
        Send({"https://127.0.0.1:9/hook"}, {{"LD_LIBRARY_PATH", WK_NOT_LIBCURL_DIR}});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.err.find("install the package libcurl4"), std::string::npos) << missing.err;
    // Output that cannot be written is a failure, said on standard error.
    for (const std::string& args :
         {std::string("--sample adaptive"), std::string("--check https://127.0.0.1:9/hook"),
          std::string("--json --check https://127.0.0.1:9/hook")}) {
        const ChildResult full =
            RunChild("/bin/sh", {"-c", "exec \"$0\" " + args + " >/dev/full", kProgram});
        EXPECT_NE(full.exitCode, 0) << args;
        EXPECT_NE(full.err.find("standard output could not be written"), std::string::npos)
            << args << ": " << full.err;
    }
#endif
}

// --reach connects and completes the handshake as a send would, and sends nothing; a
// certificate that a send would refuse is refused here too.
TEST(WebhookSend, ReachSendsNothing) {
    const TestCredential otherCa = TestPki::MakeCa("Some Other CA");
    TestPki::Leaf wrongNameLeaf;
    wrongNameLeaf.subjectAltNames = {"DNS:wrong.example"};
    const struct {
        const char* name;
        LoopbackServer::Options options;
        int exit;
    } cases[] = {
        {"trusted", TlsOptions(), 0},
        {"unknown CA", TlsOptions(TestPki::Issue(otherCa, {})), 3},
        {"wrong name", TlsOptions(TestPki::Issue(Pki::Get().ca, wrongNameLeaf)), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.options);
        server.Enqueue([](ServerConnection& connection) { connection.WaitForPeerClose(); });
        const ChildResult result = Send({"--reach", server.Url()});
        EXPECT_EQ(result.exitCode, c.exit) << result.out << result.err;
        ASSERT_TRUE(server.WaitForExchanges(1));
        EXPECT_EQ(server.Exchanges()[0].received, ""); // not one byte of a request
        if (c.exit == 0) {
            EXPECT_NE(result.out.find("Name lookup: done at "), std::string::npos);
            EXPECT_NE(
                result.out.find("Connection: 127.0.0.1 port " + std::to_string(server.Port())),
                std::string::npos);
            EXPECT_NE(result.out.find("TLS: TLSv1.3, at "), std::string::npos) << result.out;
            EXPECT_NE(result.out.find("expires "), std::string::npos);
            EXPECT_TRUE(result.out.ends_with("Reachable: nothing was sent.\n"));
        } else {
            // The steps that went through come before the one that failed.
            EXPECT_TRUE(result.out.starts_with("Name lookup: done at ")) << result.out;
            EXPECT_NE(
                result.out.find("\nConnection: 127.0.0.1 port " + std::to_string(server.Port())),
                std::string::npos)
                << result.out;
            EXPECT_NE(result.out.find("\nNot reachable: "), std::string::npos) << result.out;
            EXPECT_EQ(result.out.find("TLS: "), std::string::npos) << result.out;
        }
    }
}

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
