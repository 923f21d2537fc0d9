// The modes beside a send: samples, a dry run, a preview, a check, templates, the reach of the
// network; and the checks that stop a post.

#include "send_test_support.h"

using namespace wktest;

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
    EXPECT_TRUE(wkcards::CheckDocument(adaptive.out, wkcards::ServiceKind::Workflow).empty());

    const ChildResult notification = Send({"--sample", "notification"});
    EXPECT_EQ(notification.exitCode, 0);
    EXPECT_TRUE(wkcards::CheckDocument(notification.out, wkcards::ServiceKind::Workflow).empty());
    EXPECT_EQ(
        nlohmann::json::parse(notification.out)["attachments"][0]["content"]["body"][0]["style"],
        "attention");

    const ChildResult version = Send({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "webhook-send 1.0.0.0\n");
}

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
        EXPECT_TRUE(wkcards::CheckDocument(dry.out, wkcards::ServiceKind::Workflow).empty());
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
         "The service would refuse this post, or its default flow fail on it or the channel "
         "not show it: a send stops (--force posts it).\n",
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
         "No URL: checked as a post to a workflow webhook.\nThe service would refuse this post, "
         "or its default flow fail on it or the channel not show it: a send stops (--force "
         "posts it).\n",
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
               std::string(wkcards::kAdaptiveCardType) +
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
