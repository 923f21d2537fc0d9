// webhook-sink: its answers as the service gives them, the flow's verdict from the same card rules
// as webhook-send's checks, and round trips from webhook-send, which must tell the same outcome
// and hint as against the service.

#include "child_process.h"
#include "convert.h"
#include "samples.h"
#include "server.h"
#include "service.h"
#include "test_pki.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace wksink;
using wktest::ChildResult;
using wktest::RunChild;

const std::string kId = "0a1b2c3d4e5f0a1b2c3d4e5f0a1b2c3d";
const std::string kSig = "S1gnatureOfTheSinkS1gnatureOfTheSink0123456";

std::string Envelope(const std::string& card) {
    return R"({"type":"message","attachments":[{"contentType":)"
           R"("application/vnd.microsoft.card.adaptive","contentUrl":null,"content":)" +
           card + "}]}";
}

std::string Card(const std::string& version, const std::string& members) {
    return R"({"type":"AdaptiveCard","version":")" + version + "\"," + members + "}";
}

const std::string kGoodCard =
    Envelope(Card("1.4", R"("body":[{"type":"TextBlock","text":"Build passed"}])"));

std::string ErrorCode(const Answer& answer) {
    if (answer.body.empty())
        return "";
    return nlohmann::json::parse(answer.body)["error"]["code"];
}

TEST(SinkService, AnswersAsTheService) {
    Service service(kId, kSig, false);
    const std::string trigger =
        "/powerautomate/automations/direct/workflows/" + kId + "/triggers/manual/paths/invoke";
    const std::string query = "api-version=1&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=" + kSig;
    const struct {
        std::string name;
        Post post;
        int status;
        std::string code;
        Verdict verdict;
    } cases[] = {
        {"a card", {"POST", trigger, query, kGoodCard}, 202, "", Verdict::Posted},
        {"version 1.5",
         {"POST", trigger, query,
          Envelope(Card("1.5", R"("body":[{"type":"TextBlock","text":"x"}])"))},
         202,
         "",
         Verdict::NotDisplayed},
        // The channel leaves out what it does not know, and shows the rest.
        {"a misspelt type",
         {"POST", trigger, query,
          Envelope(Card("1.4", R"("body":[{"type":"Textblock","text":"x"}])"))},
         202,
         "",
         Verdict::Posted},
        {"a bare text", {"POST", trigger, query, R"({"text":"hi"})"}, 202, "", Verdict::Failed},
        {"a bare card",
         {"POST", trigger, query, Card("1.4", R"("body":[{"type":"TextBlock","text":"x"}])")},
         202,
         "",
         Verdict::Failed},
        // A button that does nothing: the card is posted.
        {"Action.Submit",
         {"POST", trigger, query,
          Envelope(Card("1.4", R"("body":[{"type":"TextBlock","text":"x"}],)"
                               R"("actions":[{"type":"Action.Submit","title":"Go"}])"))},
         202,
         "",
         Verdict::Posted},
        {"over the size",
         {"POST", trigger, query,
          Envelope(Card("1.4", R"("body":[{"type":"TextBlock","text":")" + std::string(29000, 'x') +
                                   "\"}]"))},
         202,
         "",
         Verdict::Failed},
        {"not JSON", {"POST", trigger, query, "{"}, 400, "InvalidRequestContent", Verdict::None},
        {"not the envelope",
         {"POST", trigger, query, "[1]"},
         400,
         "TriggerInputSchemaMismatch",
         Verdict::None},
        {"no api-version",
         {"POST", trigger, "sig=" + kSig, kGoodCard},
         400,
         "MissingApiVersionParameter",
         Verdict::None},
        {"no sig",
         {"POST", trigger, "api-version=1", kGoodCard},
         401,
         "DirectApiAuthorizationRequired",
         Verdict::None},
        {"another sig",
         {"POST", trigger, "api-version=1&sig=x" + kSig, kGoodCard},
         401,
         "DirectApiInvalidAuthorizationSignature",
         Verdict::None},
        {"&amp; pasted",
         {"POST", trigger, "api-version=1&amp;sig=" + kSig, kGoodCard},
         401,
         "DirectApiAuthorizationRequired",
         Verdict::None},
        {"another workflow",
         {"POST", "/powerautomate/automations/direct/workflows/other/triggers/manual/paths/invoke",
          query, kGoodCard},
         404,
         "WorkflowNotFound",
         Verdict::None},
        {"another path", {"POST", "/hook", "", kGoodCard}, 404, "NoRoute", Verdict::None},
        // Found by fuzz_sink_service: the answer quotes a path that is not UTF-8.
        {"a path not UTF-8", {"POST", "/\xF0.(", "", kGoodCard}, 404, "NoRoute", Verdict::None},
        {"the legacy path",
         {"POST", "/webhookb2/a@b/IncomingWebhook/c/d", "", kGoodCard},
         410,
         "ConnectorRemoved",
         Verdict::None},
        // JSON under application/json alone, in any case and with parameters; any other type is
        // taken, and the flow finds no attachments in the text it gets.
        {"JSON's type in capitals, with a charset",
         {"POST", trigger, query, kGoodCard, "Application/JSON ; charset=utf-8"},
         202,
         "",
         Verdict::Posted},
        {"a card sent as text",
         {"POST", trigger, query, kGoodCard, "text/plain"},
         202,
         "",
         Verdict::Failed},
        {"a form",
         {"POST", trigger, query, "a=1", "application/x-www-form-urlencoded"},
         202,
         "",
         Verdict::Failed},
        {"not JSON, sent as text",
         {"POST", trigger, query, "{", "text/plain"},
         202,
         "",
         Verdict::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Post post = c.post;
        if (post.contentType.empty())
            post.contentType = "application/json";
        const auto [answer, run] = service.Take(post);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(ErrorCode(answer), c.code);
        EXPECT_EQ(run.verdict, c.verdict) << run.reason;
        // A post drawn otherwise than written says how, as a failed one says why.
        EXPECT_EQ(run.reason.empty(), c.verdict == Verdict::None || c.name == "a card" ||
                                          c.name.starts_with("JSON's type"));
        if (c.status == 202) {
            EXPECT_EQ(answer.body, "");
        }
        // Where the flow's loop finds no attachments, the run history's own words come along.
        if (c.name.starts_with("a bare") || c.name.find("sent as text") != std::string::npos ||
            c.name == "a form") {
            EXPECT_EQ(run.flowError, wkcards::kFlowNoAttachments);
        }
    }
}

// The posting step takes 25 posts in 5 minutes; past them the runs fail, until the window moves.
// With a Response action the caller learns each outcome at once.
TEST(SinkService, ThrottlesAndResponds) {
    Service service(kId, kSig, true);
    const Post post{"POST",
                    "/powerautomate/automations/direct/workflows/" + kId +
                        "/triggers/manual/paths/invoke",
                    "api-version=1&sig=" + kSig, kGoodCard, "application/json"};
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < Service::kPostsPerWindow; ++i) {
        const auto [answer, run] = service.Take(post, start + std::chrono::seconds(i));
        ASSERT_EQ(answer.status, 200);
        ASSERT_EQ(run.verdict, Verdict::Posted);
    }
    const auto [throttled, failed] = service.Take(post, start + std::chrono::minutes(4));
    EXPECT_EQ(throttled.status, 502);
    EXPECT_EQ(ErrorCode(throttled), "NoResponse");
    EXPECT_EQ(failed.verdict, Verdict::Failed);
    EXPECT_NE(failed.reason.find("throttled"), std::string::npos);
    const auto [later, posted] = service.Take(post, start + std::chrono::minutes(5));
    EXPECT_EQ(later.status, 200);
    EXPECT_EQ(posted.verdict, Verdict::Posted);
}

// The sink on a thread of the test, on loopback.
class RunningSink {
public:
    explicit RunningSink(bool respond = false, Faults faults = {},
                         const std::optional<SinkServer::Tls>& tls = {},
                         Patience patience = Patience())
        : FService(kId, kSig, respond, faults)
        , FServer(
              FService,
              [this](const Arrival& arrival) {
                  const std::lock_guard lock(FMutex);
                  FArrivals.push_back(arrival);
                  FArrived.notify_all();
              },
              {}, tls, patience)
        , FScheme(tls ? "https" : "http") {
        FPort = FServer.Bind("127.0.0.1", 0);
        FThread = std::thread([this] { FServer.Serve(); });
    }
    ~RunningSink() {
        FServer.Stop();
        FThread.join();
    }
    std::string Base() const { return FScheme + "://127.0.0.1:" + std::to_string(FPort); }
    std::string WorkflowUrl() const { return Base() + FService.WorkflowTarget(); }
    int Port() const { return FPort; }
    std::vector<Arrival> Arrivals() {
        const std::lock_guard lock(FMutex);
        return FArrivals;
    }

private:
    Service FService;
    SinkServer FServer;
    std::string FScheme;
    int FPort = 0;
    std::thread FThread;
    std::mutex FMutex;
    std::condition_variable FArrived;
    std::vector<Arrival> FArrivals;
};

ChildResult Send(const std::vector<std::string>& args) {
    return RunChild(WK_SEND_PROGRAM, args, {{"WEBHOOK_URL", ""}});
}

// webhook-send tells the same outcome, exit code and hint as against the service.
TEST(Sink, RoundTripsFromWebhookSend) {
    RunningSink sink;
    const std::string url = sink.WorkflowUrl();
    const std::string base = url.substr(0, url.find("?"));
    const struct {
        std::vector<std::string> args;
        int code;
        std::string hint; // a word of the hint; empty: none
    } cases[] = {
        {{"--text", "hi", url}, 0, "receipt"},
        {{"--text", "hi", "--force", base + "?api-version=1"}, 1, "\"sig\""},
        {{"--text", "hi", base + "?api-version=1&sig=wrong"}, 1, "does not match"},
        {{"--text", "hi", "--force", base + "?sig=x"}, 1, "api-version"},
        {{"--force", "--card", "-", url}, 1, "not JSON"},
        {{"--text", "hi", sink.Base() + "/other"}, 1, "path was altered"},
        {{"--text", "hi", sink.Base() + "/webhookb2/a@b/IncomingWebhook/c/d"}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ChildResult result = RunChild(WK_SEND_PROGRAM, c.args, {{"WEBHOOK_URL", ""}}, "{");
        EXPECT_EQ(result.exitCode, c.code) << result.out << result.err;
        const std::size_t hint = result.err.find("hint: ");
        EXPECT_EQ(hint != std::string::npos, !c.hint.empty()) << result.err;
        if (!c.hint.empty()) {
            EXPECT_NE(result.err.find(c.hint, hint), std::string::npos) << result.err;
        }
        // Whatever went wrong, the sink's signature shows nowhere.
        EXPECT_EQ((result.out + result.err).find(kSig), std::string::npos);
    }
}

TEST(Sink, FaultsForRetriesAndTheResponseAction) {
    {
        RunningSink sink(false, Faults{1, 0, 1});
        const ChildResult result = Send({"--retry", "3", "--text", "hi", sink.WorkflowUrl()});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(sink.Arrivals().size(), 3u);
        const ChildResult json = Send({"--json", "--text", "hi", sink.WorkflowUrl()});
        EXPECT_EQ(nlohmann::json::parse(json.out)["outcome"], "accepted");
    }
    {
        RunningSink sink(false, Faults{1, 120, 0});
        const ChildResult result = Send({"--retry", "3", "--text", "hi", sink.WorkflowUrl()});
        EXPECT_EQ(result.exitCode, 4) << result.err;
        EXPECT_NE(result.err.find("not retried"), std::string::npos) << result.err;
    }
    {
        RunningSink sink(true);
        const ChildResult delivered = Send({"--text", "hi", sink.WorkflowUrl()});
        EXPECT_EQ(delivered.exitCode, 0) << delivered.err;
        EXPECT_TRUE(delivered.out.starts_with("Delivered: ")) << delivered.out;
        // A document whose run fails, posted all the same: the Response action is skipped, and
        // the caller hears it.
        const ChildResult bare =
            RunChild(WK_SEND_PROGRAM, {"--force", "--card", "-", sink.WorkflowUrl()},
                     {{"WEBHOOK_URL", ""}}, R"({"text":"hi"})");
        EXPECT_EQ(bare.exitCode, 5) << bare.out << bare.err;
        const auto arrivals = sink.Arrivals();
        ASSERT_FALSE(arrivals.empty());
        EXPECT_EQ(arrivals.back().run.verdict, Verdict::Failed);
    }
}

#ifndef _WIN32
// The Windows build checks a certificate against the system's store, which the client's tests
// cover under Wine; raw sockets below are POSIX ones.

// With --tls, https with the user's certificate: webhook-send checks it as it would the
// service's, and posts.
TEST(Sink, ServesHttpsWithTheUsersCertificate) {
    const wktest::TestCredential ca = wktest::TestPki::MakeCa("Sink Test CA");
    const wktest::TestCredential leaf = wktest::TestPki::Issue(ca, {});
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("wk-sink-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "cert.pem") << leaf.certPem;
    std::ofstream(folder / "key.pem") << leaf.keyPem;
    {
        RunningSink sink(
            false, {},
            SinkServer::Tls{(folder / "cert.pem").string(), (folder / "key.pem").string()});
        const wktest::HashedRootDirectory roots({ca.certPem});
        const ChildResult result =
            RunChild(WK_SEND_PROGRAM, {"--json", "--text", "hi", sink.WorkflowUrl()},
                     {{"WEBHOOK_URL", ""}, {"SSL_CERT_DIR", roots.Path()}});
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        const auto object = nlohmann::json::parse(result.out);
        EXPECT_EQ(object["outcome"], "accepted");
        EXPECT_TRUE(object["findings"].empty()) << object.dump(); // no plain-http warning
        ASSERT_EQ(sink.Arrivals().size(), 1u);
        EXPECT_EQ(sink.Arrivals()[0].run.verdict, Verdict::Posted);
    }
    EXPECT_THROW(
        SinkServer(
            *std::make_unique<Service>(kId, kSig, false), [](const Arrival&) {}, {},
            SinkServer::Tls{(folder / "key.pem").string(), (folder / "cert.pem").string()}),
        std::runtime_error);
    std::filesystem::remove_all(folder);
}

// A raw connection to the sink, for clients no HTTP library would be.
class RawClient {
public:
    explicit RawClient(int port)
        : FSocket(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FConnected = ::connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(FSocket); }
    bool Connected() const { return FConnected; }
    bool Send(std::string_view bytes) {
        return ::send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // What the sink sends until it closes the connection; "(not cut)" when it is still open
    // after `wait`.
    std::string ReadToClose(std::chrono::seconds wait) {
        timeval limit{static_cast<long>(wait.count()), 0};
        ::setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string answer;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::recv(FSocket, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(got));
        return got == 0 ? answer : answer + "(not cut)";
    }

private:
    int FSocket;
    bool FConnected = false;
};

// What a hostile or broken client meets: a body over the bound is refused and not kept, whether
// its length is declared or it comes in chunks; a client that stalls is cut, and so is one that
// trickles its body or its head a byte at a time, each byte within the stall bound, and one that
// sends header lines without end; and none of them keeps the sink from answering the next post.
TEST(Sink, HostileClients) {
    const Patience patience{std::chrono::seconds(1), std::chrono::seconds(2)};
    RunningSink sink(false, {}, {}, patience);
    const std::string head = "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    {
        RawClient declared(sink.Port());
        ASSERT_TRUE(declared.Connected());
        declared.Send(head + "Content-Length: " + std::to_string(SinkServer::kLargestBody + 1) +
                      "\r\n\r\n");
        EXPECT_TRUE(declared.ReadToClose(std::chrono::seconds(5)).starts_with("HTTP/1.1 413 "));
    }
    {
        RawClient chunked(sink.Port());
        ASSERT_TRUE(chunked.Connected());
        chunked.Send(head + "Transfer-Encoding: chunked\r\n\r\n");
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
        for (std::size_t sent = 0; sent <= SinkServer::kLargestBody && chunked.Send(chunk);)
            sent += 0x10000;
        EXPECT_TRUE(chunked.ReadToClose(std::chrono::seconds(5)).starts_with("HTTP/1.1 413 "));
    }
    {
        RawClient stalled(sink.Port());
        ASSERT_TRUE(stalled.Connected());
        stalled.Send(head + "Content-Length: 10\r\n\r\nab");
        EXPECT_EQ(stalled.ReadToClose(std::chrono::seconds(5)).find("(not cut)"),
                  std::string::npos);
    }
    {
        RawClient trickling(sink.Port());
        ASSERT_TRUE(trickling.Connected());
        trickling.Send(head + "Content-Length: 1000\r\n\r\n");
        // A byte each quarter second: the stall bound never ends it, the request's time does.
        std::thread trickle([&trickling] {
            for (int i = 0; i < 40 && trickling.Send("x"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
        });
        const std::string answer = trickling.ReadToClose(std::chrono::seconds(8));
        trickle.join();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 ")) << answer;
    }
    {
        // Its head a byte at a time: the library reads a head with no deadline of its own.
        RawClient trickling(sink.Port());
        ASSERT_TRUE(trickling.Connected());
        trickling.Send("POST /x HTTP/1.1\r\nX-Slow: ");
        std::thread trickle([&trickling] {
            for (int i = 0; i < 40 && trickling.Send("x"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
        });
        const std::string answer = trickling.ReadToClose(std::chrono::seconds(8));
        trickle.join();
        EXPECT_EQ(answer.find("(not cut)"), std::string::npos) << answer;
    }
    {
        // Header lines without end: nor has it a cap on their number.
        RawClient flooding(sink.Port());
        ASSERT_TRUE(flooding.Connected());
        flooding.Send(head);
        std::string lines;
        while (lines.size() < 0x10000)
            lines += "X-Flood: " + std::string(100, 'a') + "\r\n";
        std::size_t sent = 0;
        while (sent < 64 * SinkServer::kLargestBody && flooding.Send(lines))
            sent += lines.size();
        EXPECT_LT(sent, 64 * SinkServer::kLargestBody) << "the flood was never cut";
    }
    EXPECT_TRUE(sink.Arrivals().empty());

    httplib::Client client("127.0.0.1", sink.Port());
    for (int i = 0; i < 3; ++i) {
        const auto next = client.Post("/x", "{}", "application/json");
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, 404);
    }
}
#endif

// What a plain client sends, as the service reads it: the Content-Type decides whether the body
// is JSON at all.
TEST(Sink, ReadsTheContentTypeAsTheServiceDoes) {
    RunningSink sink;
    httplib::Client client("127.0.0.1", sink.Port());
    const std::string target = sink.WorkflowUrl().substr(sink.Base().size());
    const struct {
        const char* contentType;
        const char* verdict;
    } cases[] = {
        {"application/json", "posted"},
        {"APPLICATION/JSON;charset=UTF-8", "posted"},
        {"text/plain;charset=UTF-8", "failed"}, // what a fetch of a string body sends
        {"application/x-www-form-urlencoded", "failed"},
    };
    std::size_t seq = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType);
        const auto answer = client.Post(target, kGoodCard, c.contentType);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 202);
        const auto state =
            nlohmann::json::parse(client.Get("/arrivals?after=" + std::to_string(seq++))->body);
        ASSERT_EQ(state["arrivals"].size(), 1u);
        EXPECT_EQ(state["arrivals"][0]["verdict"], c.verdict);
        if (std::string_view(c.verdict) == "failed") {
            EXPECT_EQ(state["arrivals"][0]["flowError"], wkcards::kFlowNoAttachments);
        }
    }
}

// A MessageCard keeps its answer and its failed run, and the page has beside it the card it
// converts to, with what was left out; an Adaptive Card has no conversion.
TEST(Sink, DrawsAMessageCardAsItsConversion) {
    RunningSink sink;
    httplib::Client client("127.0.0.1", sink.Port());
    const std::string target = sink.WorkflowUrl().substr(sink.Base().size());
    const std::string legacy = R"({"@type": "MessageCard", "summary": "s", "text": "Deployed",
        "potentialAction": [{"@type": "HttpPOST", "name": "Roll back", "target": "https://x/"}]})";
    ASSERT_EQ(client.Post(target, legacy, "application/json")->status, 202);
    ASSERT_EQ(
        client.Post(target, std::string(wkcards::kSampleAdaptiveCard), "application/json")->status,
        202);
    const auto state = nlohmann::json::parse(client.Get("/arrivals?after=0")->body);
    const nlohmann::json& first = state["arrivals"][0];
    EXPECT_EQ(first["verdict"], "failed");
    EXPECT_EQ(first["body"], legacy);
    ASSERT_TRUE(first.contains("conversion"));
    EXPECT_EQ(first["conversion"]["document"], wkcards::ConvertMessageCard(legacy)->document);
    ASSERT_EQ(first["conversion"]["notes"].size(), 1u);
    EXPECT_NE(
        first["conversion"]["notes"][0].get<std::string>().find("\"Roll back\" calls an HTTP"),
        std::string::npos);
    EXPECT_FALSE(state["arrivals"][1].contains("conversion"));
    EXPECT_TRUE(sink.Arrivals().front().conversion);
}

// A thousand posts in a row: the page keeps the newest, says how many it dropped, and hands on
// only what came after what it already has. It answers to its own Host alone (no DNS
// rebinding), under a policy that lets it load from the sink alone.
TEST(Sink, PageKeepsTheNewestForItsOwnHost) {
    RunningSink sink;
    httplib::Client client("127.0.0.1", sink.Port());
    const std::string target = sink.WorkflowUrl().substr(sink.Base().size());
    constexpr std::size_t kPosts = 1000;
    for (std::size_t i = 1; i <= kPosts; ++i)
        ASSERT_EQ(
            client.Post(target, R"({"text":")" + std::to_string(i) + R"("})", "application/json")
                ->status,
            202);
    const auto all = client.Get("/arrivals?after=0");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->status, 200);
    const auto state = nlohmann::json::parse(all->body);
    EXPECT_EQ(state["arrivals"].size(), SinkServer::kKeptArrivals);
    EXPECT_EQ(state["dropped"], kPosts - SinkServer::kKeptArrivals);
    EXPECT_EQ(state["arrivals"].back()["seq"], kPosts);
    EXPECT_EQ(state["arrivals"].back()["body"], R"({"text":"1000"})");
    EXPECT_EQ(state["arrivals"].back()["verdict"], "failed"); // a bare text, in the default flow
    // The sink's signature is hidden wherever the page shows the request.
    EXPECT_EQ(all->body.find(kSig), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(client.Get("/arrivals?after=998")->body)["arrivals"].size(),
              2u);

    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
              SinkServer::kContentSecurityPolicy);
    for (const char* host : {"attacker.example", "attacker.example:80", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        for (const char* path : {"/", "/arrivals", "/app.js"}) {
            const auto refused = client.Get(path, {{"Host", host}});
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->status, 403);
        }
    }
    const auto local = client.Get("/", {{"Host", "localhost:" + std::to_string(sink.Port())}});
    EXPECT_EQ(local->status, 200);
}

} // namespace
