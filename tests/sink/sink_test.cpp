// webhook-sink: its answers as the service gives them, the flow's verdict from the same card rules
// as webhook-send's checks, and round trips from webhook-send, which must tell the same outcome
// and hint as against the service.

#include "arrivals.h"
#include "child_process.h"
#include "convert.h"
#include "output.h"
#include "samples.h"
#include "server.h"
#include "service.h"
#include "test_pki.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Printing never holds up what feeds it: with its reader stuck, every push returns at once,
// what does not fit is counted and said before the next line printed, and a reader that is
// gone is heard once. Ending the queue does not wait for a write nobody reads.
TEST(SinkOutput, AStuckReaderCostsLinesNeverAPush) {
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false;
    int writing = 0; // calls that have begun
    std::vector<std::string> printed;
    std::size_t said = 0;
    const auto stuck = [&](const Arrival& arrival) {
        std::unique_lock lock(mutex);
        ++writing;
        changed.notify_all();
        changed.wait(lock, [&] { return reading; });
        printed.push_back(arrival.post.body);
        changed.notify_all();
        return true;
    };
    const auto skipped = [&](std::size_t count) {
        const std::lock_guard lock(mutex);
        said += count;
        printed.push_back("(skipped)");
    };
    const auto arrival = [](int i) {
        Arrival made;
        made.post.body = std::to_string(i);
        return made;
    };
    {
        OutputQueue queue({stuck, skipped, [] {}}, 10, 1024 * 1024);
        for (int i = 0; i < 1000; ++i)
            queue.Push(arrival(i));
        // One being written, ten waiting: the rest did not fit.
        EXPECT_GE(queue.Unprinted(), 989u);
        EXPECT_LE(queue.Unprinted(), 990u);
        {
            const std::lock_guard lock(mutex);
            reading = true;
        }
        changed.notify_all();
        ASSERT_TRUE(queue.Flush(std::chrono::seconds(10)));
        const std::lock_guard lock(mutex);
        // Said, in one line or in several as the drops came, before the lines that follow them.
        EXPECT_EQ(said, queue.Unprinted());
        const auto sayings = std::count(printed.begin(), printed.end(), "(skipped)");
        EXPECT_GE(sayings, 1);
        EXPECT_EQ(printed.size(), 1000 - queue.Unprinted() + static_cast<std::size_t>(sayings));
    }
    {
        int lost = 0;
        OutputQueue gone({[](const Arrival&) { return false; }, skipped, [&lost] { ++lost; }}, 10,
                         1024 * 1024);
        for (int i = 0; i < 5; ++i)
            gone.Push(arrival(i));
        ASSERT_TRUE(gone.Flush(std::chrono::seconds(10)));
        EXPECT_EQ(lost, 1);
        EXPECT_EQ(gone.Unprinted(), 5u);
    }
    {
        std::unique_lock lock(mutex);
        reading = false;
        writing = 0;
        printed.clear();
    }
    {
        OutputQueue left({stuck, skipped, [] {}}, 10, 1024 * 1024);
        left.Push(arrival(0));
        left.Push(arrival(1));
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return writing > 0; }));
        writing = 0;
    }
    // The queue has ended with its thread still in the write, which it finishes once it can;
    // the arrival that waited is not printed.
    std::unique_lock lock(mutex);
    reading = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !printed.empty(); }));
    EXPECT_EQ(printed, std::vector<std::string>{"0"});
    EXPECT_EQ(writing, 0);
}

// The sink on a thread of the test, on loopback.
class RunningSink {
public:
    explicit RunningSink(bool respond = false, Faults faults = {},
                         const std::optional<SinkServer::Tls>& tls = {}, Bounds bounds = Bounds(),
                         std::chrono::milliseconds delay = {})
        : FService(kId, kSig, respond, faults)
        , FServer(FService, {[this](const Arrival& arrival) {
                      const std::lock_guard lock(FMutex);
                      FArrivals.push_back(arrival);
                      return true;
                  }},
                  delay, tls, bounds)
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
    // Every arrival answered so far: printing is the server's own thread's.
    std::vector<Arrival> Arrivals() {
        EXPECT_TRUE(FServer.Flush(std::chrono::seconds(10)));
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
        SinkServer(*std::make_unique<Service>(kId, kSig, false),
                   {[](const Arrival&) { return true; }}, {},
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
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    bool Connected() const { return FConnected; }
    int Socket() const { return FSocket; }
    bool Send(std::string_view bytes) {
        return ::send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // What the sink sends until it closes the connection; "(not cut)" when it is still open
    // after `wait`.
    std::string ReadToClose(std::chrono::milliseconds wait) {
        const timeval limit{static_cast<time_t>(wait.count() / 1000),
                            static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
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

using Clients = std::vector<std::unique_ptr<RawClient>>;
using Clock = std::chrono::steady_clock;

// When the sink ended each connection (answered and closed, or cut): waited for all at once, at
// most until `until`; nothing for one still open then. `feed` runs between waits, for clients
// that trickle.
std::vector<std::optional<Clock::time_point>>
WhenEnded(const Clients& clients, Clock::time_point until, const std::function<void()>& feed = {}) {
    std::vector<std::optional<Clock::time_point>> ended(clients.size());
    std::vector<pollfd> watched;
    for (const auto& client : clients)
        watched.push_back({client->Socket(), POLLIN, 0});
    std::size_t open = clients.size();
    char buffer[4096];
    while (open > 0 && Clock::now() < until) {
        if (feed)
            feed();
        if (::poll(watched.data(), watched.size(), 50) <= 0)
            continue;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (ended[i] || watched[i].revents == 0)
                continue;
            if (::recv(watched[i].fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
                ended[i] = Clock::now();
                watched[i].fd = -1;
                --open;
            }
        }
    }
    return ended;
}

// A post from an ordinary client while the others misbehave: answered, and soon.
void ExpectAPostAnswered(RunningSink& sink) {
    httplib::Client client("127.0.0.1", sink.Port());
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const std::string target = sink.WorkflowUrl().substr(sink.Base().size());
    const auto start = Clock::now();
    const auto answer = client.Post(target, kGoodCard, "application/json");
    ASSERT_TRUE(answer) << "the post was not answered";
    EXPECT_EQ(answer->status, 202);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

const std::string kHead = "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\n";
const Bounds kShortBounds{std::chrono::seconds(1), std::chrono::seconds(2),
                          std::chrono::seconds(1)};

// What a hostile or broken client meets: a body over the bound is refused and not kept, whether
// its length is declared or it comes in chunks; a client that stalls is cut, and so is one that
// trickles its body or its head a byte at a time, each byte within the stall bound, and one that
// sends header lines without end; and none of them keeps the sink from answering the next post.
TEST(Sink, HostileClients) {
    RunningSink sink(false, {}, {}, kShortBounds);
    {
        RawClient declared(sink.Port());
        ASSERT_TRUE(declared.Connected());
        declared.Send(kHead + "Content-Length: " + std::to_string(SinkServer::kLargestBody + 1) +
                      "\r\n\r\n");
        EXPECT_TRUE(declared.ReadToClose(std::chrono::seconds(5)).starts_with("HTTP/1.1 413 "));
    }
    {
        RawClient chunked(sink.Port());
        ASSERT_TRUE(chunked.Connected());
        chunked.Send(kHead + "Transfer-Encoding: chunked\r\n\r\n");
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
        for (std::size_t sent = 0; sent <= SinkServer::kLargestBody && chunked.Send(chunk);)
            sent += 0x10000;
        EXPECT_TRUE(chunked.ReadToClose(std::chrono::seconds(5)).starts_with("HTTP/1.1 413 "));
    }
    {
        RawClient stalled(sink.Port());
        ASSERT_TRUE(stalled.Connected());
        stalled.Send(kHead + "Content-Length: 10\r\n\r\nab");
        EXPECT_TRUE(stalled.ReadToClose(std::chrono::seconds(5)).starts_with("HTTP/1.1 408 "));
    }
    {
        // A byte each quarter second: the stall bound never ends it, the body's time does.
        RawClient trickling(sink.Port());
        ASSERT_TRUE(trickling.Connected());
        trickling.Send(kHead + "Content-Length: 1000\r\n\r\n");
        std::thread trickle([&trickling] {
            for (int i = 0; i < 40 && trickling.Send("x"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
        });
        const std::string answer = trickling.ReadToClose(std::chrono::seconds(8));
        trickle.join();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 ")) << answer;
    }
    {
        // Its head a byte at a time: the head's time ends it, unanswered.
        RawClient trickling(sink.Port());
        ASSERT_TRUE(trickling.Connected());
        trickling.Send("POST /x HTTP/1.1\r\nX-Slow: ");
        std::thread trickle([&trickling] {
            for (int i = 0; i < 40 && trickling.Send("x"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
        });
        const std::string answer = trickling.ReadToClose(std::chrono::seconds(8));
        trickle.join();
        EXPECT_EQ(answer, "");
    }
    {
        // Header lines without end.
        RawClient flooding(sink.Port());
        ASSERT_TRUE(flooding.Connected());
        flooding.Send(kHead);
        std::string lines;
        while (lines.size() < 0x10000)
            lines += "X-Flood: " + std::string(100, 'a') + "\r\n";
        std::size_t sent = 0;
        while (sent < 64 * SinkServer::kLargestBody && flooding.Send(lines))
            sent += lines.size();
        EXPECT_LT(sent, 64 * SinkServer::kLargestBody) << "the flood was never cut";
    }
    EXPECT_TRUE(sink.Arrivals().empty());
    ExpectAPostAnswered(sink);
}

// Framing that the sink would read otherwise than the client meant is answered at once, and
// nothing of it is taken.
TEST(Sink, RefusesUnclearFramingAtOnce) {
    RunningSink sink;
    std::string manyLines, longLine = "X-Long: " + std::string(SinkServer::kLargestHead, 'a');
    for (std::size_t i = 0; i <= SinkServer::kMostHeaderLines; ++i)
        manyLines += "X-" + std::to_string(i) + ": a\r\n";
    const struct {
        const char* name;
        std::string request;
        const char* status;
    } cases[] = {
        {"a chunk size that is not hex",
         kHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n", "400"},
        {"a chunk size past 2^64",
         kHead + "Transfer-Encoding: chunked\r\n\r\n1ffffffffffffffffff\r\nab\r\n", "400"},
        {"a signed length", kHead + "Content-Length: +2\r\n\r\n{}", "400"},
        {"lengths that differ", kHead + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", "400"},
        {"a length and chunks",
         kHead + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         "400"},
        {"chunked twice", kHead + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", "400"},
        {"a coding it does not read",
         kHead + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", "501"},
        {"a coding without chunks", kHead + "Transfer-Encoding: gzip\r\n\r\n{}", "501"},
        {"a post without a length", kHead + "\r\n", "411"},
        {"no Host", "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", "400"},
        {"two Hosts", kHead + "Host: b\r\nContent-Length: 2\r\n\r\n{}", "400"},
        {"too many header lines", kHead + manyLines + "Content-Length: 2\r\n\r\n{}", "431"},
        {"a head over its size", kHead + longLine + "\r\nContent-Length: 2\r\n\r\n{}", "431"},
        {"an expectation it cannot meet", kHead + "Expect: 200-ok\r\nContent-Length: 2\r\n\r\n{}",
         "417"},
        {"not HTTP", "HELLO\r\n\r\n", "400"},
        {"another method", "DELETE /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "405"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(sink.Port());
        ASSERT_TRUE(client.Connected());
        const auto start = Clock::now();
        client.Send(c.request);
        const std::string answer = client.ReadToClose(std::chrono::seconds(5));
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::string(c.status) + " ")) << answer;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "not at once";
    }
    EXPECT_TRUE(sink.Arrivals().empty());
    // A client that waits for a word before its body gets it, and its post is taken.
    RawClient waiting(sink.Port());
    waiting.Send(kHead +
                 "Expect: 100-continue\r\nContent-Type: application/json\r\n"
                 "Content-Length: " +
                 std::to_string(kGoodCard.size()) + "\r\n\r\n");
    char interim[64] = {};
    ASSERT_GT(::recv(waiting.Socket(), interim, sizeof interim - 1, 0), 0);
    EXPECT_STREQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    waiting.Send(kGoodCard);
    EXPECT_TRUE(waiting.ReadToClose(std::chrono::seconds(5)).starts_with("HTTP/1.1 404 "));
    EXPECT_EQ(sink.Arrivals().size(), 1u);
}

// Many hostile connections at once, of four kinds, each held to its bound whatever the others
// do, and none of them delaying an ordinary post: with 64 and with 1,000.
TEST(Sink, EveryBoundHoldsForEveryConnection) {
    for (const std::size_t count : {std::size_t(64), std::size_t(1000)}) {
        SCOPED_TRACE(count);
        RunningSink sink(false, {}, {}, kShortBounds);
        enum Kind { Silent, SlowHead, SlowBody, NoBody, kKinds };
        // The bound of each kind, from its start (the body's from its head, sent at once), and
        // whether it ends with an answer.
        const std::chrono::milliseconds bound[kKinds] = {kShortBounds.head, kShortBounds.head,
                                                         kShortBounds.body, kShortBounds.stalled};
        Clients clients;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<RawClient>(sink.Port()));
            ASSERT_TRUE(clients.back()->Connected());
            switch (static_cast<Kind>(i % kKinds)) {
            case Silent:
                break;
            case SlowHead:
                clients.back()->Send("POST /x HTTP/1.1\r\n");
                break;
            case SlowBody:
            case NoBody:
                clients.back()->Send(kHead + "Content-Length: 1000\r\n\r\n");
                break;
            case kKinds:
                break;
            }
        }
        ExpectAPostAnswered(sink);
        // The trickling ones send a little every 300 ms: within the stall bound each time.
        auto fed = Clock::now();
        const auto feed = [&] {
            if (Clock::now() - fed < std::chrono::milliseconds(300))
                return;
            fed = Clock::now();
            for (std::size_t i = 0; i < count; ++i)
                if (i % kKinds == SlowHead)
                    clients[i]->Send("X-A: b\r\n");
                else if (i % kKinds == SlowBody)
                    clients[i]->Send("x");
        };
        const auto ended =
            WhenEnded(clients, start + kShortBounds.body + std::chrono::seconds(4), feed);
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(ended[i]) << "never ended";
            const auto took = *ended[i] - start;
            EXPECT_LT(took, bound[i % kKinds] + std::chrono::milliseconds(1500));
        }
        ExpectAPostAnswered(sink);
    }
}

// Past the cap on connections, the one reading its request longest is cut to make room; when
// none is reading (all are waiting for their answer), a new one is closed at once, not queued.
TEST(Sink, TheCapOnConnections) {
    {
        Bounds bounds;
        bounds.connections = 16;
        RunningSink sink(false, {}, {}, bounds);
        Clients clients;
        for (int i = 0; i < 40; ++i) {
            clients.push_back(std::make_unique<RawClient>(sink.Port()));
            clients.back()->Send("POST /x HTTP/1.1\r\n");
        }
        const auto ended = WhenEnded(clients, Clock::now() + std::chrono::seconds(2));
        const auto open = std::count(ended.begin(), ended.end(), std::nullopt);
        EXPECT_EQ(open, 16);
        EXPECT_TRUE(ended.front()) << "the oldest stayed";
        EXPECT_FALSE(ended.back()) << "the newest was cut";
        ExpectAPostAnswered(sink);
    }
    {
        Bounds bounds;
        bounds.connections = 4;
        RunningSink sink(false, {}, {}, bounds, std::chrono::seconds(2));
        const std::string post = "POST " + sink.WorkflowUrl().substr(sink.Base().size()) +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                 "application/json\r\nContent-Length: " +
                                 std::to_string(kGoodCard.size()) + "\r\n\r\n" + kGoodCard;
        Clients waiting;
        for (int i = 0; i < 4; ++i) {
            waiting.push_back(std::make_unique<RawClient>(sink.Port()));
            waiting.back()->Send(post);
        }
        // All four taken: the service has them before the delay runs.
        for (int i = 0; i < 100 && sink.Arrivals().size() < 4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(sink.Arrivals().size(), 4u);
        RawClient refused(sink.Port());
        const auto start = Clock::now();
        EXPECT_EQ(refused.ReadToClose(std::chrono::seconds(1)), "");
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
        for (const auto& client : waiting)
            EXPECT_TRUE(client->ReadToClose(std::chrono::seconds(5)).starts_with("HTTP/1.1 202 "));
    }
}

// What requests being read hold is bounded in bytes: past it, the oldest readers are cut.
TEST(Sink, WhatRequestsHoldIsBounded) {
    Bounds bounds;
    bounds.heldBytes = 4 * SinkServer::kLargestBody;
    RunningSink sink(false, {}, {}, bounds);
    Clients clients;
    const std::string body(SinkServer::kLargestBody - 1, 'x'); // one byte short: never done
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<RawClient>(sink.Port()));
        clients.back()->Send(kHead + "Content-Length: " + std::to_string(SinkServer::kLargestBody) +
                             "\r\n\r\n" + body);
        // Each is read whole before the next comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto ended = WhenEnded(clients, Clock::now() + std::chrono::milliseconds(500));
    EXPECT_LE(std::count(ended.begin(), ended.end(), std::nullopt), 3);
    EXPECT_TRUE(ended.front());
    EXPECT_FALSE(ended.back());
    ExpectAPostAnswered(sink);
}

// A small request makes no large answer: a Range is not honoured, the file comes once.
TEST(Sink, IgnoresRanges) {
    RunningSink sink;
    std::string ranges = "bytes=0-";
    for (int i = 0; i < 2700; ++i)
        ranges += ",0-";
    RawClient client(sink.Port());
    client.Send("GET /vendor/adaptivecards.min.js HTTP/1.1\r\nHost: 127.0.0.1:" +
                std::to_string(sink.Port()) + "\r\nRange: " + ranges + "\r\n\r\n");
    const std::string answer = client.ReadToClose(std::chrono::seconds(5));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 100);
    EXPECT_LT(answer.size(), 2 * 1024 * 1024);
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

// What the sink keeps is bounded in bytes as well as in number, and /arrivals hands it over in
// pages of a bounded size: bodies of control characters, which JSON escapes at six times
// their size, are the largest records there are.
TEST(Sink, KeepsBytesAndPagesThem) {
    Bounds bounds;
    bounds.keptBytes = 16 * 1024 * 1024;
    RunningSink sink(false, {}, {}, bounds);
    httplib::Client client("127.0.0.1", sink.Port());
    const std::string target = sink.WorkflowUrl().substr(sink.Base().size());
    const std::string controls(SinkServer::kLargestBody - 1024, '\x01');
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(client.Post(target, controls, "application/json")->status, 400);
    const httplib::Headers host{{"Host", "127.0.0.1:" + std::to_string(sink.Port())}};
    std::size_t after = 0, pages = 0;
    for (bool more = true; more; ++pages) {
        ASSERT_LT(pages, 4u);
        const auto answer = client.Get("/arrivals?after=" + std::to_string(after), host);
        ASSERT_TRUE(answer);
        EXPECT_LE(answer->body.size(), SinkServer::kLargestPage);
        const auto state = nlohmann::json::parse(answer->body);
        EXPECT_EQ(state["dropped"], 2) << "two records of 6 MiB fit 16 MiB, a third does not";
        ASSERT_EQ(state["arrivals"].size(), 1u);
        EXPECT_EQ(state["arrivals"][0]["bytes"], controls.size());
        after = state["arrivals"][0]["seq"];
        more = state["more"];
    }
    EXPECT_EQ(pages, 2u);
    EXPECT_EQ(after, 4u);
}

// A record never passes its bound, whatever an arrival holds: a conversion too large to draw
// goes first, with a note, then the body is cut, its size still given.
TEST(SinkArrivals, ARecordKeepsItsBound) {
    const struct {
        const char* name;
        std::size_t body, converted;
        bool conversionShown, bodyWhole;
    } cases[] = {
        {"small", 1000, 1000, true, true},
        {"a large conversion", 1000, SinkServer::kLargestRecord, false, true},
        {"a large body", SinkServer::kLargestRecord, 1000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArrivalStore store(64 * 1024 * 1024);
        Arrival arrival;
        arrival.post = {"POST", "/x", "", std::string(c.body, 'b'), "application/json"};
        arrival.conversion = wkcards::Conversion{std::string(c.converted, 'c'), {}};
        store.Keep(arrival, "POST /x HTTP/1.1\n");
        const std::string page = store.Page(0, 0);
        EXPECT_LE(page.size(), SinkServer::kLargestRecord + 1024);
        const auto record = nlohmann::json::parse(page)["arrivals"][0];
        EXPECT_EQ(record["bytes"], c.body);
        EXPECT_EQ(record["conversion"]["document"].is_string(), c.conversionShown);
        EXPECT_EQ(record["body"].get<std::string>().size() == c.body, c.bodyWhole);
    }
}

} // namespace
