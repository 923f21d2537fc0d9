// The card that the options build and the templates that --var fills: what the service is
// posted, compared as parsed JSON, and as bytes where the escaping is the promise.

#include "checks.h"
#include "compose.h"
#include "samples.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace wkcards;
using nlohmann::json;

namespace {

// The envelope around a card's content, as every built document has it.
json Envelope(json content) {
    // A braced list of pairs that start with a string becomes a JSON object, and the extra braces
    // around it make "attachments" an array of one. "contentUrl" is expected as an explicit null,
    // so a document that leaves it out does not compare equal.
    return {{"type", "message"},
            {"attachments",
             {{{"contentType", "application/vnd.microsoft.card.adaptive"},
               {"contentUrl", nullptr},
               {"content", std::move(content)}}}}};
}

// The heading is the same with and without a style; a style only wraps it in a Container, as the
// full card below shows.
json Heading(const std::string& title) {
    return {{"type", "TextBlock"},
            {"text", title},
            {"size", "Large"},
            {"weight", "Bolder"},
            {"wrap", true}};
}

json Text(const std::string& text) {
    return {{"type", "TextBlock"}, {"text", text}, {"wrap", true}};
}

// `body` has to be an array: a braced list of one element, as in Card({Text("x")}), makes an array
// of one. Cards with mentions pass their own `msteams`, which must repeat the width because it
// replaces the default.
json Card(json body, json msteams = {{"width", "Full"}}) {
    return {{"type", "AdaptiveCard"}, {"version", "1.4"}, {"body", body}, {"msteams", msteams}};
}

// Returns the text of the UsageError that `action` throws, or "(no error)" when it returns
// normally, which tests compare with too. Another kind of exception is not caught and fails the
// test.
std::string UsageErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const UsageError& e) {
        return e.text;
    }
    return "(no error)";
}

} // namespace

// Every element the options add, in its place; and what is built passes the checks untouched.
TEST(Compose, BuildsTheCardFromOptions) {
    // Quotes, a backslash, a line break and a tab need escaping in JSON; the two-byte and
    // four-byte characters must stay UTF-8; and the braces must come through, since BuildCard
    // fills no placeholders.
    const std::string awkward = "a \"quoted\" C:\\path\nline\ttab {{NOT_A_VAR}} \xC3\xA9 "
                                "\xF0\x9F\x9A\x80";
    CardRequest full;
    full.title = "Build 42 failed";
    full.style = "attention";
    full.image = "https://example.com/logo.png";
    // Neither mention's tag is in this text, so both are expected after it, in the order given and
    // each behind a space.
    full.text = "See **why**";
    // The first '=' splits: the name is "Branch" and the value "feature/a=b". An empty value is
    // allowed, unlike an empty name.
    full.facts = {"Branch=feature/a=b", "Empty="};
    // The URL holds '=' twice, so splitting at any but the first would break it.
    full.links = {"Open the build=https://ci.example.com/b/42?tab=log&x=1"};
    full.mentions = {"Jane Doe=jane@example.com", "Bob=29:1abc"};
    // The body's order is fixed: heading, image, text, facts. The image has no description of its
    // own here, so its altText is the title.
    json fullCard = Card({{{"type", "Container"},
                           {"style", "attention"},
                           {"bleed", true},
                           {"items", {Heading("Build 42 failed")}}},
                          {{"type", "Image"},
                           {"url", "https://example.com/logo.png"},
                           {"altText", "Build 42 failed"}},
                          Text("See **why** <at>Jane Doe</at> <at>Bob</at>"),
                          {{"type", "FactSet"},
                           {"facts",
                            {{{"title", "Branch"}, {"value", "feature/a=b"}},
                             {{"title", "Empty"}, {"value", ""}}}}}},
                         {{"width", "Full"},
                          {"entities",
                           {{{"type", "mention"},
                             {"text", "<at>Jane Doe</at>"},
                             {"mentioned", {{"id", "jane@example.com"}, {"name", "Jane Doe"}}}},
                            {{"type", "mention"},
                             {"text", "<at>Bob</at>"},
                             {"mentioned", {{"id", "29:1abc"}, {"name", "Bob"}}}}}}});
    // Card has no parameter for actions, so they are added afterwards. The other cases expect no
    // "actions" key at all, not an empty array.
    fullCard["actions"] = {{{"type", "Action.OpenUrl"},
                            {"title", "Open the build"},
                            {"url", "https://ci.example.com/b/42?tab=log&x=1"}}};

    CardRequest textOnly;
    textOnly.text = "Build passed";
    CardRequest titleOnly;
    titleOnly.title = "Deployed";
    CardRequest tagInText;
    // The tag already stands in the text, so it must not be appended again; the entity is still
    // needed.
    tagInText.text = "Over to you, <at>Jane</at>.";
    tagInText.mentions = {"Jane=jane@example.com"};
    CardRequest mentionOnly;
    // With no text to append to, the tag becomes a text block of its own.
    mentionOnly.mentions = {"Jane=jane@example.com"};
    const json janeEntities = {{"width", "Full"},
                               {"entities",
                                {{{"type", "mention"},
                                  {"text", "<at>Jane</at>"},
                                  {"mentioned", {{"id", "jane@example.com"}, {"name", "Jane"}}}}}}};
    CardRequest awkwardValues;
    awkwardValues.title = awkward;
    awkwardValues.text = awkward;
    // `awkward` holds no '=', so the one added between the copies is the first, and both halves
    // come back whole.
    awkwardValues.facts = {awkward + "=" + awkward};
    // With neither a title nor a description the altText falls back on "An image"; the next
    // request sets imageAlt, which takes its place.
    CardRequest dataImage;
    dataImage.image = "data:image/png;base64,iVBORw0KGgo=";
    CardRequest describedImage = dataImage;
    describedImage.imageAlt = "The build's coverage graph";

    const struct {
        const char* name;
        CardRequest request;
        json content;
    } cases[] = {
        {"every option", full, fullCard},
        {"text alone", textOnly, Card({Text("Build passed")})},
        {"a heading without a style", titleOnly, Card({Heading("Deployed")})},
        {"a mention whose tag is in the text", tagInText,
         Card({Text("Over to you, <at>Jane</at>.")}, janeEntities)},
        {"a mention without a text", mentionOnly, Card({Text("<at>Jane</at>")}, janeEntities)},
        {"values as typed", awkwardValues,
         Card({Heading(awkward),
               Text(awkward),
               {{"type", "FactSet"}, {"facts", {{{"title", awkward}, {"value", awkward}}}}}})},
        {"a data: image", dataImage,
         Card({{{"type", "Image"},
                {"url", "data:image/png;base64,iVBORw0KGgo="},
                {"altText", "An image"}}})},
        {"an image described", describedImage,
         Card({{{"type", "Image"},
                {"url", "data:image/png;base64,iVBORw0KGgo="},
                {"altText", "The build's coverage graph"}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string built = BuildCard(c.request);
        // Compared as parsed JSON, so neither the order of keys nor spacing can fail this; the
        // checks on the raw text below cover those.
        EXPECT_EQ(json::parse(built), Envelope(c.content));
        EXPECT_EQ(CheckDocument(built, ServiceKind::Workflow).size(), 0u);
        // The order a reader of the wire expects, and nothing around the document.
        EXPECT_TRUE(built.starts_with(R"({"type":"message","attachments":[{"contentType":)"))
            << built;
        // A line break inside a value is written as a backslash and an n, so a raw one could come
        // only from the layout.
        EXPECT_EQ(built.find('\n'), std::string::npos);
    }

    // The escaping is the library's: every character outside ASCII stays UTF-8, and each
    // character JSON must escape is escaped once.
    const std::string bytes = BuildCard(awkwardValues);
    // The first literal is raw, so its backslashes are the bytes of the document. The second is
    // not raw, because there \xC3 has to be one byte and not four characters.
    EXPECT_NE(bytes.find(R"("text":"a \"quoted\" C:\\path\nline\ttab {{NOT_A_VAR}} )"
                         "\xC3\xA9 \xF0\x9F\x9A\x80\""),
              std::string::npos)
        << bytes;

    // Indented for a person, the same document.
    EXPECT_EQ(json::parse(BuildCard(full, 4)), json::parse(BuildCard(full)));
}

// The built-in notification is what the options build, and the service shows it as it is.
TEST(Compose, NotificationSamplePassesTheChecks) {
    const std::string sample = BuildCard(NotificationSample(), 4);
    EXPECT_EQ(CheckDocument(sample, ServiceKind::Workflow).size(), 0u);
    // Assigning copies the content out before the temporary document is destroyed at the end of
    // the statement.
    const json card = json::parse(sample)["attachments"][0]["content"];
    EXPECT_EQ(card["body"][0]["style"], "attention");
    EXPECT_EQ(card["actions"][0]["url"], "https://example.com/builds/128");
}

// A malformed option is named, as typed, and no card is made.
TEST(Compose, RefusesMalformedOptions) {
    // Each row starts from a default request and sets one field, so the refusal is about that
    // option alone.
    const auto with = [](auto set) {
        CardRequest request;
        set(request);
        return request;
    };
    // `error` is the start of the message, so rows can stop once the option and its reason are
    // clear. "Jane=" is refused although a fact may have an empty value. "\xC3" begins a two-byte
    // character that never ends, and "\xFF" occurs nowhere in UTF-8; those messages name the
    // option without quoting it.
    const struct {
        CardRequest request;
        std::string error;
    } cases[] = {
        {with([](auto& r) { r.facts = {"Branch"}; }), "--fact \"Branch\": expected NAME=VALUE"},
        {with([](auto& r) { r.facts = {"=main"}; }), "--fact \"=main\": expected NAME=VALUE"},
        {with([](auto& r) { r.links = {"https://example.com"}; }),
         "--link \"https://example.com\": expected TEXT=URL"},
        {with([](auto& r) { r.links = {"Open"}; }), "--link \"Open\": expected TEXT=URL"},
        {with([](auto& r) { r.links = {"Open="}; }), "--link \"Open=\": expected TEXT=URL"},
        {with([](auto& r) { r.links = {"Open=/builds/1"}; }),
         "--link \"Open=/builds/1\": the URL must be an absolute http:// or https:// URL"},
        {with([](auto& r) { r.links = {"Open=ftp://example.com/x"}; }),
         "--link \"Open=ftp://example.com/x\": the URL must be an absolute"},
        {with([](auto& r) { r.links = {"Open=not a url"}; }),
         "--link \"Open=not a url\": the URL must be an absolute"},
        {with([](auto& r) { r.links = {"Open=https://example.com/a b"}; }),
         "--link \"Open=https://example.com/a b\": the URL must be an absolute"},
        {with([](auto& r) { r.mentions = {"Jane"}; }),
         "--mention \"Jane\": expected NAME=ID, the person's sign-in address or user id"},
        {with([](auto& r) { r.mentions = {"Jane="}; }), "--mention \"Jane=\": expected NAME=ID"},
        {with([](auto& r) { r.image = "http://example.com/a.png"; }),
         "--image \"http://example.com/a.png\": expected an absolute https:// URL or a data: URL"},
        {with([](auto& r) { r.image = "data:image/png"; }), "--image \"data:image/png\": expected"},
        {with([](auto& r) { r.title = "\xC3"; }), "--title is not valid UTF-8"},
        {with([](auto& r) { r.facts = {"a=\xFF"}; }), "--fact is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const std::string error = UsageErrorOf([&] { (void)BuildCard(c.request); });
        EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
}

TEST(Compose, ReadsVariables) {
    // Stands in for the process's environment, so the result does not depend on where the test
    // runs. EMPTY is set but empty, which has to be told apart from the nullopt of a missing name.
    const auto environment = [](const std::string& name) -> std::optional<std::string> {
        if (name == "BRANCH")
            return "feature/\xC3\xA9";
        if (name == "EMPTY")
            return "";
        return std::nullopt;
    };
    // "A=1=2" splits at the first '='; a bare name is looked up in the environment; "A_2=" is an
    // empty value and no lookup. Names keep their case, so "A" and "a" are two variables, and of
    // "a=x" and "a=y" the later wins.
    EXPECT_EQ(
        ReadVariables({"A=1=2", "BRANCH", "EMPTY", "A_2=", "a=x", "a=y"}, environment),
        (std::map<std::string, std::string>{
            {"A", "1=2"}, {"A_2", ""}, {"BRANCH", "feature/\xC3\xA9"}, {"EMPTY", ""}, {"a", "y"}}));
    // MISSING is a valid name that the lookup does not know. The "\xC3\xA4" row shows that a
    // letter outside ASCII is no letter for a name, and the last row that a good name does not
    // excuse a broken value.
    const struct {
        std::string typed;
        std::string error;
    } cases[] = {
        {"MISSING", "--var MISSING: there is no environment variable MISSING"},
        {"=1", "--var \"=1\": a name is letters, digits and _"},
        {"A-B=1", "--var \"A-B=1\": a name is letters, digits and _"},
        {"\xC3\xA4=1", "--var \"\xC3\xA4=1\": a name is"},
        {"A=\xC3", "the value of --var A is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string error =
            UsageErrorOf([&] { (void)ReadVariables({c.typed}, environment); });
        EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
}

// Placeholders are filled inside string values only, with values that cannot break out of
// their string; every other byte of the template stays as it was.
TEST(Compose, FillsTemplates) {
    // BRANCH holds what could end or spoil a JSON string: quotes, a backslash, a line break, a tab
    // and the control character 1. No template below names UNUSED.
    const std::map<std::string, std::string> values = {
        {"BRANCH", "feat/\"x\" \\ \n\t\x01 \xC3\xA9 \xF0\x9F\x9A\x80"},
        {"N", "42"},
        {"EMPTY", ""},
        {"UNUSED", "u"},
    };
    const std::string branch = R"(feat/\"x\" \\ \n\t\u0001 )"
                               "\xC3\xA9 \xF0\x9F\x9A\x80";
    // The second row mixes CRLF, a tab, odd spacing and escapes, so parsing and writing the
    // template anew would show. An escaped quote must not end the string before the second {{N}}.
    // "{{N-1}}" is no valid name and stays as text, whereas {{NX}} is valid and refused for want
    // of a value. In "{{{N}}}" the inner pair is filled, leaving "{42}".
    const struct {
        const char* name;
        std::string document;
        std::string filled;
    } cases[] = {
        {"a value, escaped", R"({"a": "on {{BRANCH}}!"})", R"({"a": "on )" + branch + R"(!"})"},
        {"the template's own bytes kept",
         "{\r\n\t\"a\" :  [ \"{{N}}\" , \"\\u00e9\\\"{{N}}\\\\\" ],\"b\":null }\r\n",
         "{\r\n\t\"a\" :  [ \"42\" , \"\\u00e9\\\"42\\\\\" ],\"b\":null }\r\n"},
        {"keys left alone", R"({"{{N}}" : "{{N}}", "x": {"{{N}}":"{{EMPTY}}"}})",
         R"({"{{N}}" : "42", "x": {"{{N}}":""}})"},
        {"not placeholders",
         R"(["{{N}", "{{}}", "{{ }}", "{N}}", "{{N-1}}", "{{N M}}", "{{{N}}}"])",
         R"(["{{N}", "{{}}", "{{ }}", "{N}}", "{{N-1}}", "{{N M}}", "{42}"])"},
        // Spaces inside the braces, as other template languages allow.
        {"spaced", R"(["{{ N }}", "{{N  }}", "{{  N}}"])", R"(["42", "42", "42"])"},
        {"a placeholder without a value", R"(["{{EMPTY}}{{N}}", "{{NX}}"])", "(placeholder NX)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> unused;
        std::string filled;
        const std::string error =
            UsageErrorOf([&] { filled = FillTemplate(c.document, values, unused); });
        // A marker in the table for the row that must be refused, not a text FillTemplate returns.
        // Nothing was filled there, so the checks further down are skipped.
        if (c.filled == "(placeholder NX)") {
            EXPECT_EQ(error, "the card's placeholder {{NX}} has no value: give each with --var "
                             "NAME=VALUE, or --var NAME to take it from the environment");
            continue;
        }
        EXPECT_EQ(error, "(no error)");
        // Compared as text and not as JSON, because the untouched bytes are what is promised.
        EXPECT_EQ(filled, c.filled);
        EXPECT_TRUE(json::accept(filled));
        // Looks for this one name alone, since most rows leave others unused as well.
        EXPECT_TRUE(std::find(unused.begin(), unused.end(), "UNUSED") != unused.end());
    }
    // The value arrives whole, as one string.
    std::vector<std::string> unused;
    const json parsed = json::parse(FillTemplate(R"({"a":"{{BRANCH}}"})", values, unused));
    // Parsing undoes the escaping, so equality here shows that nothing was lost or escaped twice.
    EXPECT_EQ(parsed["a"], values.at("BRANCH"));
    // Every value given but not used is reported, in the order of the names; BRANCH was used and
    // is absent.
    EXPECT_EQ(unused, (std::vector<std::string>{"EMPTY", "N", "UNUSED"}));

    const std::string manyMissing =
        UsageErrorOf([&] { (void)FillTemplate(R"(["{{B}}", "{{A}}", "{{B}}"])", {}, unused); });
    // Each missing name is given once and in sorted order, though the template has B, A, B.
    EXPECT_TRUE(manyMissing.starts_with("the card's placeholders {{A}}, {{B}} have no value"))
        << manyMissing;
    // Outside a string a placeholder is not JSON, and nothing is guessed.
    const std::string outside =
        UsageErrorOf([&] { (void)FillTemplate(R"({"n": {{N}}})", values, unused); });
    // In {"n": {{N}}} the brace in column 7 opens an object, and the one in column 8 stands where
    // a key or a closing brace must follow, so the parser stops there. That N has a value makes no
    // difference.
    EXPECT_TRUE(outside.starts_with("the card is not JSON, so its placeholders cannot be filled: "
                                    "parse error at line 1, column 8"))
        << outside;
}
