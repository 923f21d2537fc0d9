// Every answer the service gives and every way an exchange fails: the outcome line, the hint, the
// --json object and the exit code, whatever the streams.

#include "send_test_support.h"

#include "http_errors.h"

#include <sstream>

using namespace wktest;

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
        // The test message as it is, which a workflow's flow would fail on: the answer is what
        // is looked at.
        const ChildResult result = Send({"--force", server.Url(c.path)});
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
        const ChildResult quiet = Send({"-q", "--force", again.Url(c.path)});
        EXPECT_EQ(quiet.exitCode, c.code);
        // What stops a send is said even so: the flow's failure on the bare text.
        std::istringstream quietLines(quiet.err);
        for (std::string line; std::getline(quietLines, line);)
            EXPECT_TRUE(line.starts_with("error: ")) << line;
        EXPECT_EQ(FirstLine(quiet.out), FirstLine(result.out));
    }
    // A 410 means the connector is gone only where the URL is a legacy webhook's, whose host no
    // loopback server has.
    wknet::HttpExchange gone;
    gone.Answered = true;
    gone.Status = 410;
    gone.StatusLine = "HTTP/1.1 410 Gone";
    const wksend::Outcome outcome = wksend::Judge(gone, "");
    wksend::HintContext legacyHook, workflow;
    legacyHook.kind = wkcards::ServiceKind::Legacy;
    workflow.kind = wkcards::ServiceKind::Workflow;
    const auto hint = wksend::Hint(gone, outcome, legacyHook);
    ASSERT_TRUE(hint.has_value());
    EXPECT_NE(hint->find("connector was removed"), std::string::npos);
    EXPECT_FALSE(wksend::Hint(gone, outcome, workflow).has_value());
    // A system without its trusted CAs (a minimal install) is told what to install.
    wknet::HttpExchange noStore;
    noStore.Failure = wknet::FailureKind::NoTrustStore;
    const auto storeHint =
        wksend::Hint(noStore, wksend::Judge(noStore, "error setting certificate file"), workflow);
    ASSERT_TRUE(storeHint.has_value());
#ifndef _WIN32
    EXPECT_NE(storeHint->find("the package ca-certificates"), std::string::npos) << *storeHint;
    EXPECT_NE(storeHint->find("SSL_CERT_DIR"), std::string::npos) << *storeHint;
#endif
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
        RunChild((prefix / "bin/webhook-send").string(), {"--force", server.Url(kWorkflowPath)});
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
