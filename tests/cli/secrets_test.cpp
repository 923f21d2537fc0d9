// The webhook URL is a credential: no byte webhook-send prints shows its secrets or a proxy's, and
// no message it posts carries them.

#include "send_test_support.h"

using namespace wktest;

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
    // The test message, which a workflow's flow fails on, posted all the same.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-v", "--force", withUser},
          std::vector<std::string>{"--check", withUser}}) {
        const ChildResult result = Send(args);
        const std::string output = result.out + result.err;
        for (const std::string& secret :
             {sig, identifier, std::string("hookuser"), std::string("s3cretpass")})
            EXPECT_EQ(output.find(secret), std::string::npos) << secret << " in:\n" << output;
    }
    const ChildResult verbose = Send({"-v", "--force", withUser});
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
        {{"--title", "x"}, "", ""}, // the control: no secret, posted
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

    // A signature of one character cannot be kept out of a card by refusing it (every card's
    // version holds a "1"): the card is posted, and -v shows the exchange as it was, the
    // signature alone hidden.
    LoopbackServer shortSig;
    shortSig.Enqueue(LoopbackServer::ReplyAndClose(Answer("202 Accepted", "")));
    const ChildResult posted =
        Send({"-v", "--title", "Build 1 passed",
              shortSig.Url("/workflows/abc/triggers/manual/paths/invoke?api-version=1&sig=1")});
    EXPECT_EQ(posted.exitCode, 0) << posted.err;
    EXPECT_NE(posted.err.find("sig=***"), std::string::npos) << posted.err;
    EXPECT_NE(posted.err.find("Host: 127.0.0.1:"), std::string::npos) << posted.err;
    EXPECT_EQ(posted.err.find("127.0.0.***"), std::string::npos) << posted.err;
    EXPECT_EQ(posted.err.find("sig=1"), std::string::npos) << posted.err;
}
