// What webhook-send posts of what it is given: the URL and the card file, in any letters and any
// locale, within their bounds; what cannot be used sends nothing.

#include "send_test_support.h"

#include "convert.h"
#include "samples.h"

using namespace wktest;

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
        // A MessageCard, filled and then converted, goes out as its conversion.
        {{"--convert", "--card", "-", "--var", "N=7", url},
         {},
         R"({"@type": "MessageCard", "summary": "Build {{N}}"})",
         wkcards::ConvertMessageCard(R"({"@type": "MessageCard", "summary": "Build 7"})")
             ->document},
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
        {{"--convert", "--card", "-", server.Url()},
         std::string(wkcards::kSampleAdaptiveCard),
         "error: the card on standard input is not a MessageCard"},
        {{"--convert", "--text", "a", server.Url()}, {}, "error: --convert requires --card"},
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
