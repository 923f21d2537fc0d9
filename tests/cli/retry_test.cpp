// Tries again only where another try may change the outcome, and waits as the service asks.

#include "send_test_support.h"

using namespace wktest;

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
            // 1 s, then 2 s, ... each lengthened by up to a quarter, and shown to a tenth of a
            // second, rounded: a wait of 1.25 s reads "1.3 s".
            const std::regex shape("retrying in ([0-9.]+) s \\(attempt " + std::to_string(i + 2) +
                                   " of " + std::to_string(total) + "\\): (.*)");
            std::smatch match;
            ASSERT_TRUE(std::regex_match(lines[i], match, shape)) << lines[i];
            const double floor = static_cast<double>(1 << i);
            EXPECT_GE(std::stod(match[1]), floor);
            EXPECT_LE(std::stod(match[1]), floor * 1.25 + 0.05);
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
        EXPECT_EQ(wksend::Judge(exchange, "", now).retryAfter, c.seconds);
    }
}
