// What the checks find in the URL and the document, as webhook-send reports them.

#include "send_test_support.h"

using namespace wktest;

// What the content's checks find, and what was built, as --check --json tells them.
TEST(WebhookSendChecks, Content) {
    // A well-formed workflow address. With --text it has to pass without findings, which shows
    // that the warning for the near miss below comes from the host alone.
    const std::string workflow =
        "https://default0a1b.3d.environment.api.powerplatform.com" + kWorkflowPath;
    // The same address with one letter gone: "enviroment" for "environment". Path and query are
    // those of the good address, so the host is the only thing to report.
    const std::string nearMiss =
        "https://default0a1b.3d.enviroment.api.powerplatform.com" + kWorkflowPath;
    // Three faults in one document, to show that all are reported and in which order: no message
    // envelope around the card, a version above 1.4, and a button of type Action.Submit. The raw
    // literals join into one string, so the split inside the TextBlock leaves no trace.
    const std::string bare = R"({"type":"AdaptiveCard","version":"1.5","body":[{"type":)"
                             R"("TextBlock","text":"Hi"}],"actions":[{"type":"Action.Submit"}]})";
    // A complete envelope with an allowed version, so that only the placeholders can be reported.
    // One is written with spaces inside its braces, {{ COMMIT }}, and the finding still names it
    // {{COMMIT}}; --var COMMIT=1 is taken as its value too.
    const std::string spaced = R"({"type":"message","attachments":[{"contentType":")" +
                               std::string(wkcards::kAdaptiveCardType) +
                               R"(","contentUrl":null,"content":{"type":"AdaptiveCard",)"
                               R"("version":"1.4","body":[{"type":"TextBlock","text":)"
                               R"("{{BRANCH}} at {{ COMMIT }}"}]}}]})";
    // Each case is one run of the program. The same bad mention given twice must yield one
    // finding, not two, and the case with four mentions lists the id forms that pass: a sign-in
    // address, an id starting with "29:", a bare GUID and one after "8:orgid:".
    const struct {
        // Added after --check and --json, which every case gets. A URL, where a case has one,
        // comes last.
        std::vector<std::string> args;
        // What the run is given to read, for the cases with "--card -"; the others leave it empty.
        std::string input;
        // An empty list demands that nothing is found. A beginning is enough to match, so advice
        // that follows in the same finding can be reworded freely.
        std::vector<std::string> findings; // the start of each, in order
        // What the program says it built. It depends on the address too: --text hi gives "card"
        // for a workflow URL and with no URL at all, but "text" for hooks.example.com.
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
         {"error: the document is a bare Adaptive Card", "error: the card is version 1.5",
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
        // With --json the result can be parsed instead of matched as printed lines.
        std::vector<std::string> args = {"--check", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Names the case by its full command line, since the cases have no names of their own.
        SCOPED_TRACE(testing::PrintToString(args));
        const ChildResult result = Send(args, {}, c.input);
        // An error stops a send, so the check exits 1 for it.
        const bool error = std::any_of(c.findings.begin(), c.findings.end(),
                                       [](const auto& f) { return f.starts_with("error:"); });
        // Warnings alone leave the exit code at 0. The expected code is worked out from the listed
        // findings, so a case cannot state one that contradicts them. Both output streams are
        // printed, as a run that fails early may explain itself on either.
        EXPECT_EQ(result.exitCode, error ? 1 : 0) << result.out << result.err;
        // Output that is not JSON makes parse throw, which fails the test.
        const auto object = nlohmann::json::parse(result.out);
        EXPECT_EQ(object["format"], c.format);
        const auto& findings = object["findings"];
        // The loop below indexes both lists by the same number, so their sizes must agree first.
        // Being fatal in the test's own body, a mismatch ends the whole test, and later cases do
        // not run.
        ASSERT_EQ(findings.size(), c.findings.size()) << findings.dump();
        // Level and text are separate members in the JSON, so they are joined the way the table
        // writes them: "warning" and "--title is empty" become "warning: --title is empty".
        for (std::size_t i = 0; i < findings.size(); ++i)
            EXPECT_TRUE((findings[i]["level"].get<std::string>() + ": " +
                         findings[i]["text"].get<std::string>())
                            .starts_with(c.findings[i]))
                << findings[i].dump();
    }
    // With --strict a finding of content stops the check, as it would the send.
    EXPECT_EQ(Send({"--check", "--strict", "--card", "-"}, {}, spaced).exitCode, 1);
}

// Calls CheckUrl directly, without starting the program. The expected texts used more than once
// are named first; each is only a beginning, as the findings are matched by prefix.
TEST(WebhookSendChecks, Urls) {
    // Expected for hosts under outlook.office.com and webhook.office.com. One row writes scheme
    // and host in mixed case, because neither depends on case in a URL.
    const std::string legacy = "error: this is a legacy incoming-webhook URL";
    const std::string retired = "error: workflow URLs on logic.azure.com stopped working";
    const std::string plain = "warning: the URL is plain http";
    // The mark of a URL copied out of HTML. It stands in for what follows from it: in the workflow
    // row the last parameter reads "&amp;sig=abc", so there is no plain "sig", yet only this error
    // is expected and not also the missing signature.
    const std::string amp = "error: the query holds \"&amp;\"";
    // The underscore is there because unsigned is a C++ keyword. Where "api-version" is missing
    // too, that error comes before this one.
    const std::string unsigned_ = "error: the workflow URL has no \"sig\" parameter";
    // Stops after the host's first labels, so that one text serves all three misspellings:
    // "enviroment", "powerplatfrom" and ".co" for ".com".
    const std::string nearMiss = "warning: the host \"d.3d.";
    // A complete workflow path with both "api-version" and "sig", so that the rows differ by host
    // alone and no missing parameter adds a finding.
    const std::string flowPath = "/powerautomate/automations/direct/workflows/0a1b/triggers/manual/"
                                 "paths/invoke?api-version=1&sig=abc";
    // Ends after "api-version" on purpose: rows append the remaining parameters, or leave out
    // "sig" to provoke its error. The explicit port 443 also shows that a port does not keep the
    // host from being recognised.
    const std::string workflow =
        "https://default0a1b2c.3d.environment.api.powerplatform.com:443/powerautomate/automations/"
        "direct/workflows/0123456789abcdef/triggers/manual/paths/invoke?api-version=1";
    const struct {
        std::string url;
        // Compared in order and in number, so a row also fails when the check starts to report
        // something more.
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
        // Read takes the text as it is, bad input included, and the outcome goes straight to
        // CheckUrl. So a URL that cannot be read ends as a finding, the same way as one that can
        // but is wrong.
        const auto findings = wkcards::CheckUrl(wknet::Url::Read(c.url));
        // Fatal, so that the loop stays within both lists. On a mismatch the last finding is
        // shown, if there is one, as it is often the unexpected one.
        ASSERT_EQ(findings.size(), c.findings.size())
            << (findings.empty() ? "" : findings.back().text);
        // The level is a flag here, not a word, so the prefix is built from it. That makes a row
        // fail when an error turns into a warning, even if its text stays the same.
        for (std::size_t i = 0; i < findings.size(); ++i)
            EXPECT_TRUE(((findings[i].error ? "error: " : "warning: ") + findings[i].text)
                            .starts_with(c.findings[i]))
                << findings[i].text;
    }
}

// Holds CheckDocument to its findings for each kind of service. Most rows carry a single fault in
// an otherwise correct document, so the expected list shows that nothing else is reported along
// with it.
TEST(WebhookSendChecks, Documents) {
    using wkcards::ServiceKind;
    // The envelope up to the value of "content", left open. A row adds the content and then closes
    // the attachment, the array and the message with "}]}". This lets a row put null, a string or
    // a broken card where the card belongs.
    const std::string adaptive = R"({"type":"message","attachments":[{"contentType":)"
                                 R"("application/vnd.microsoft.card.adaptive",)"
                                 R"("contentUrl":null,"content":)";
    // Over the limit whatever its value: the text alone fills kMaxMessageBytes, and the 12
    // characters of JSON around it come on top. The expected finding takes its number from
    // big.size(), so neither has to change with the limit.
    const std::string big = "{\"text\": \"" + std::string(wkcards::kMaxMessageBytes, 'x') + "\"}";
    // For rows about what is inside a card: the type and an allowed version are already there, so
    // neither is reported. The members come without braces, and at least one is needed after the
    // comma.
    const auto card = [&](const std::string& members) {
        // The closing characters end, in this order, the card, the attachment, the array and the
        // message.
        return adaptive + R"({"type":"AdaptiveCard","version":"1.4",)" + members + "}}]}";
    };
    // One button more than the six that the channel draws. The string is the inside of an array;
    // the row that uses it adds "actions":[ and the closing bracket.
    std::string sevenLinks;
    // The comma goes before every button but the first, since JSON allows none at the end. The
    // std::string is needed because two character pointers cannot be added.
    for (int i = 0; i < 7; ++i)
        sevenLinks += std::string(i ? "," : "") +
                      R"({"type":"Action.OpenUrl","title":"a","url":"https://x.example/"})";
    // The rows run from the document as a whole, through the envelope, to the card's version,
    // elements, mentions and addresses, with extreme nesting near the end. Depth alone is no
    // fault: a body of 60 nested arrays yields nothing, and behind 14000 brackets the wrong
    // content or contentType is still found.
    const struct {
        // May hold any bytes. The row with the NUL gives its length, 2 for the braces, 1 for the
        // NUL and 7 for "garbage", because a std::string made from the literal alone would end at
        // the NUL and the row would test "{}".
        std::string document;
        // Decides which rules apply, so the same document can stand in several rows. {"text":
        // "hi"} passes as Unknown and Legacy and is an error for Workflow; a MessageCard without
        // summary or text is an error for Legacy and passes as Unknown. Broken JSON and excess
        // size are reported for Unknown as well.
        ServiceKind kind;
        // The order is the checker's, not the document's: the tooltip of an action is listed
        // before the style of a TextBlock, although the body is written first. A prefix may also
        // stop inside a number: "the document is 28" fits 28000 brackets plus whatever the
        // envelope adds.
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
         {"error: a bare text document is taken (202), but the default flow then fails"}},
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
         {"error: there is no \"attachments\" array, but a singular \"attachment\""}},
        {R"({"type":"message"})",
         ServiceKind::Workflow,
         {"error: there is no \"attachments\" array;"}},
        {R"({"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.)"
         R"(thumbnail","content":{}}]})",
         ServiceKind::Workflow,
         {"error: attachment 1's contentType is \"application/vnd.microsoft.card.thumbnail\""}},
        {adaptive +
             R"({"type":"AdaptiveCard","version":"1.5","body":[{"type":"TextBlock","text":"x"}]}}]})",
         ServiceKind::Workflow,
         {"error: attachment 1's card is version 1.5; above 1.4"}},
        // Versions in every form the renderer reads: a number, a "v", "latest".
        {adaptive +
             R"({"type":"AdaptiveCard","version":1.5,"body":[{"type":"TextBlock","text":"x"}]}}]})",
         ServiceKind::Workflow,
         {"error: attachment 1's card is version 1.5; above 1.4"}},
        {adaptive +
             R"({"type":"AdaptiveCard","version":"v1.5","body":[{"type":"TextBlock","text":"x"}]}}]})",
         ServiceKind::Workflow,
         {"error: attachment 1's card is version v1.5; above 1.4"}},
        {adaptive +
             R"({"type":"AdaptiveCard","version":"latest","body":[{"type":"TextBlock","text":"x"}]}}]})",
         ServiceKind::Workflow,
         {"error: attachment 1's card is version latest; above 1.4"}},
        // What the renderer reports of a card it still draws.
        {card(R"("body":[{"type":"Input.Text"},{"type":"Input.Date","id":"when"},)"
              R"({"type":"Input.Time","id":"when"}],"actions":[{"type":"Action.ShowCard",)"
              R"("title":"More"}])"),
         ServiceKind::Workflow,
         {"warning: attachment 1's card: an Action.ShowCard has no \"card\"",
          "warning: attachment 1's card: an input has no \"id\"",
          "warning: attachment 1's card: the id \"when\" is used twice"}},
        // Values the renderer does not know, or of a later version: the channel uses the
        // default, and a later property it leaves out.
        {card(R"("body":[{"type":"TextBlock","text":"x","color":"purple","style":"heading"},)"
              R"({"type":"Input.Text","id":"p","style":"Password"},{"type":"ColumnSet",)"
              R"("columns":[{"type":"Column","width":"wide","items":[]}]}],"actions":[{"type":)"
              R"("Action.OpenUrl","title":"a","url":"https://x.example/","tooltip":"t"}])"),
         ServiceKind::Workflow,
         {"warning: attachment 1's card: an Action.OpenUrl's \"tooltip\" came in Adaptive Cards "
          "1.5",
          "warning: attachment 1's card: a TextBlock's \"style\" came in Adaptive Cards 1.5; the "
          "channel leaves it out",
          "warning: attachment 1's card: a TextBlock's \"color\" \"purple\" is no value Adaptive "
          "Cards define; the channel uses the default",
          "warning: attachment 1's card: an Input.Text's \"style\" \"Password\" came in Adaptive "
          "Cards 1.5",
          "warning: attachment 1's card: a Column's \"width\" \"wide\" is neither auto, stretch"}},
        // More buttons than the channel's host draws.
        {card(R"("body":[{"type":"TextBlock","text":"x"}],"actions":[)" + sevenLinks + "]"),
         ServiceKind::Workflow,
         {"warning: attachment 1's card has 7 actions: the channel draws the first 6"}},
        {adaptive + R"({"type":"AdaptiveCard","version":"1.2","actions":[{"type":"Action.)"
                    R"(ShowCard","card":{"actions":[{"type":"Action.Submit"}]}}]}}]})",
         ServiceKind::Workflow,
         {"warning: attachment 1's card contains Action.Submit, a button that does nothing"}},
        // Types the channel does not know, each seen in the wild: it leaves the element out, or
        // shows its fallback, and draws the rest; what the element holds is never drawn.
        {card(R"("body":[{"type":"Textblock","text":"Build 42"}])"),
         ServiceKind::Workflow,
         {"warning: attachment 1's card: `Textblock`: did you mean `TextBlock`?"}},
        {card(R"("body":[{"type":"Container","items":[{"type":"Paragraph","text":"x"}]}])"),
         ServiceKind::Workflow,
         {"warning: attachment 1's card: `Paragraph` is no type that Adaptive Cards define; the "
          "channel leaves it out and shows the rest"}},
        {card(R"("body":[{"type":"Table","rows":[{"type":"TableRow","cells":[]}]}])"),
         ServiceKind::Workflow,
         {"warning: attachment 1's card: `Table` came in Adaptive Cards 1.5; the channel shows "
          "cards up to 1.4; the channel leaves it out"}},
        {card(R"("body":[{"type":"Table","rows":[],"fallback":{"type":"TextBlock","text":"-"}}])"),
         ServiceKind::Workflow,
         {"warning: attachment 1's card: `Table` came in Adaptive Cards 1.5; the channel shows "
          "cards up to 1.4; the channel shows its fallback in its place"}},
        {card(R"("body":[{"type":"Carousel","pages":[{"type":"CarouselPage","items":[]}],)"
              R"("fallback":"drop"},{"type":"Chart.Pie","fallback":"drop"}])"),
         ServiceKind::Workflow,
         {"warning: attachment 1's card: `Carousel` came in Adaptive Cards 1.6; the channel "
          "shows cards up to 1.4; the channel leaves it out, as its fallback says",
          "warning: attachment 1's card: `Chart.Pie` is no type that Adaptive Cards define; the "
          "channel leaves it out, as its fallback says"}},
        {card(R"("body":[{"type":"Sparkline","fallback":{"type":"Textblock","text":"x"}}])"),
         ServiceKind::Workflow,
         {"warning: attachment 1's card: `Sparkline` is no type that Adaptive Cards define; the "
          "channel shows its fallback in its place",
          "warning: attachment 1's card: `Textblock`: did you mean `TextBlock`?"}},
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
        {card(R"("body":[{"type":"Image","url":"http://ci.example/badge.png","altText":"CI"}])"),
         ServiceKind::Workflow,
         {"warning: attachment 1's card: an Image's url \"http://ci.example/badge.png\" is not "
          "an absolute https or data: URL"}},
        // An image a screen reader cannot name: one finding for all of them.
        {card(R"("body":[{"type":"Image","url":"data:,"},{"type":"ImageSet","images":[)"
              R"({"type":"Image","url":"data:,","altText":""},{"type":"Image","url":"data:,",)"
              R"("altText":"A graph"}]}])"),
         ServiceKind::Workflow,
         {"warning: attachment 1's card: 2 Images have no \"altText\": a screen reader says "
          "nothing"}},
        // What a host keeps for itself is not the card's: a mention entity's type, an action's
        // data; mailto and tel links, a matched mention and data: images are fine.
        {card(
             R"("body":[{"type":"TextBlock","text":"Hi <at>Jane</at>"},{"type":"Image",)"
             R"("url":"data:image/png;base64,AAAA","altText":"A dot"}],"actions":[{"type":"Action.OpenUrl",)"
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
         {"error: a MessageCard is taken by a workflow webhook (202), but the default flow then "
          "fails on it"}},
        {adaptive + std::string(14000, '[') + std::string(14000, ']') + "}]}",
         ServiceKind::Workflow,
         {"warning: the document is 28", "error: attachment 1's content is not an object"}},
        {adaptive + R"({"type":"AdaptiveCard","version":"1.4","body":)" + std::string(60, '[') +
             std::string(60, ']') + "}}]}",
         ServiceKind::Workflow,
         {}},
        {R"({"type":"message","attachments":[{"contentType":)" + std::string(14000, '[') +
             std::string(14000, ']') + "}]}",
         ServiceKind::Workflow,
         // However deep, the document is checked whole.
         {"warning: the document is 28", "error: attachment 1's contentType is not a text"}},
        {R"({"type":"message","attachments":[{"contentType":[1]}]})",
         ServiceKind::Workflow,
         {"error: attachment 1's contentType is not a text"}},
        // A media type in any case is the same type.
        {R"({"type":"message","attachments":[{"contentType":)"
         R"("Application/Vnd.Microsoft.Card.Adaptive","contentUrl":null,"content":{)"
         R"("type":"AdaptiveCard","version":"1.4","body":[{"type":"TextBlock","text":"x"}]}}]})",
         ServiceKind::Workflow,
         {}},
        {R"({"type":"message","attachments":[{"contentType":)"
         R"("application/vnd.microsoft.card.adaptive","content":{"type":"AdaptiveCard",)"
         R"("version":"1.4","body":[{"type":"TextBlock","text":"x"}]}}]})",
         ServiceKind::Workflow,
         {"warning: attachment 1 has no \"contentUrl\": some flows' triggers refuse"}},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters, as some documents run to tens of thousands. An empty document is
        // fine here, since substr accepts a start equal to the length.
        SCOPED_TRACE(c.document.substr(0, 80));
        // Called directly on text that may be empty, cut short or no JSON at all. Such input has
        // to come back as findings; an exception would end the test.
        const auto findings = wkcards::CheckDocument(c.document, c.kind);
        // The count is checked first, which guards the indexing below and holds the rows that
        // expect silence. It also holds the merged findings: two Images without "altText" give one
        // warning that counts them, not two.
        ASSERT_EQ(findings.size(), c.findings.size())
            << (findings.empty() ? "" : findings.back().text);
        // Each finding must begin with its expected text at the same position, level included, so
        // both a swapped order and a changed level fail the row.
        for (std::size_t i = 0; i < findings.size(); ++i)
            EXPECT_TRUE(((findings[i].error ? "error: " : "warning: ") + findings[i].text)
                            .starts_with(c.findings[i]))
                << findings[i].text;
    }
}
