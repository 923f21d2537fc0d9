// A MessageCard as the Adaptive Card it is converted to: a row per member of the format, each
// converted card held to the card rules, and what is left out named.

#include "checks.h"
#include "convert.h"
#include "sample_card.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace wkcards;
using nlohmann::json;

namespace {

// The converted card's content, and the notes; fails the test when there is no conversion or
// the card rules find an error in it.
std::pair<json, std::vector<std::string>> Converted(const std::string& messageCard) {
    // The code below dereferences this result, so the empty case has to leave the function first.
    const auto conversion = ConvertMessageCard(messageCard);
    if (!conversion) {
        // The fatal assertions of gtest need a function that returns void, and this one returns a
        // pair. So the failure is recorded without stopping, and the caller gets a null card with
        // no notes. ExpectRow then ends at its ASSERT_TRUE, because a null card holds nothing at
        // the row's pointer.
        ADD_FAILURE() << "no conversion of " << messageCard;
        return {};
    }
    // Only errors fail the test. A converted card may draw warnings, for a long text say, and
    // still pass.
    for (const Finding& finding : CheckDocument(conversion->document, ServiceKind::Workflow))
        EXPECT_FALSE(finding.error) << finding.text << "\nin " << conversion->document;
    const json document = json::parse(conversion->document);
    // The conversion gives a whole message, not a bare card, and the content type stands on the
    // attachment beside the card. The document is const, so operator[] adds no missing member: the
    // path has to exist.
    EXPECT_EQ(document["attachments"][0]["contentType"], kAdaptiveCardType);
    // CheckDocument reports an error for a version above 1.4 but lets a lower one such as 1.2
    // pass, so the exact version has to be held here.
    EXPECT_EQ(document["attachments"][0]["content"]["version"], "1.4");
    // Only the card is handed back, so a row's pointer starts inside it: "/body/0", not
    // "/attachments/0/content/body/0". The notes keep the converter's order, which the test of the
    // window's sample relies on.
    return {document["attachments"][0]["content"], conversion->notes};
}

// Builds the JSON by pasting text, with no escaping. The members come without outer braces, and
// there must be at least one, because the fixed part ends in a comma. For example "title": "Deploy
// done" becomes the third member, after @type and @context.
std::string Card(const std::string& members) {
    return R"({"@type": "MessageCard", "@context": "https://schema.org/extensions", )" + members +
           "}";
}

// Puts the members into a single section. The summary "s" gives the card something to draw when
// the section yields nothing: the row with the file: image expects "s" at /body/0/text. A section
// that does draw becomes the container at /body/0, with its parts under /body/0/items.
std::string Section(const std::string& members) {
    return Card(R"("summary": "s", "sections": [{)" + members + "}]");
}

// Takes a whole action object with its braces, unlike Section, which adds them. The converted
// button is then found at /actions/0. Rows whose button is left out use Card with a "text"
// instead, and look for that text.
std::string Action(const std::string& action) {
    return Card(R"("summary": "s", "potentialAction": [)" + action + "]");
}

// One case of the conversion table. It looks at one place in the card and at the notes, so a row
// says nothing of what else the card holds, beyond the card rules that Converted applies to the
// whole.
struct MemberRow {
    // Printed with each failure of the row, so it should be unlike the other names.
    const char* name;
    std::string messageCard;
    // A JSON pointer: "/body/0/items/0/columns/0/items/0" is the first item of the first column of
    // the section's first element. It must start with a slash, or nlohmann throws when it is
    // parsed.
    const char* pointer; // into the converted card
    // Compared whole, so a member too many fails as well as one missing. The article picture's row
    // has no "style", and would fail if the picture were drawn with "Person". Types count too: the
    // fact 412 is a number in the MessageCard and has to come out as the text "412".
    json expected;
    // An empty string is a demand, not a gap: the conversion must then give no note at all. It
    // must not be null, because ExpectRow reads its first character.
    const char* note; // a note's words, or "" for none
};

// One row: the member's conversion at the pointer, and the note it gives, if any.
void ExpectRow(const MemberRow& row) {
    // Set before the conversion, so that failures recorded inside Converted also carry the row's
    // name.
    SCOPED_TRACE(row.name);
    const auto [card, notes] = Converted(row.messageCard);
    const json::json_pointer pointer(row.pointer);
    // Stops this row before the lookup below, which needs the place to exist. The assertion
    // returns from ExpectRow alone, so the rows after it still run.
    ASSERT_TRUE(card.contains(pointer)) << card.dump(2);
    EXPECT_EQ(card[pointer], row.expected) << card.dump(2);
    if (*row.note == '\0') {
        // The first note is read only when the expectation fails, and then there is one to read.
        EXPECT_TRUE(notes.empty()) << notes.front();
    } else {
        // Exactly one note: a second would mean that one member is reported twice, or that another
        // was touched. It has to be fatal, since front() on an empty list is undefined.
        ASSERT_EQ(notes.size(), 1u);
        // A part of the note is enough, so the words around it can change without touching the
        // table.
        EXPECT_NE(notes.front().find(row.note), std::string::npos) << notes.front();
    }
}

// The converted title, shared by three rows. On its own it is /body/0, with a red themeColor it is
// the one item of a Container in the "attention" style, and with a grey themeColor it stays bare,
// because grey has no hue to pick a style by.
const json kHeading = {{"type", "TextBlock"},
                       {"text", "Deploy done"},
                       {"size", "Large"},
                       {"weight", "Bolder"},
                       {"wrap", true}};

// A row per member of the format.
TEST(Conversion, EachMemberBecomesWhatTheTableSays) {
    const MemberRow rows[] = {
        MemberRow{"title", Card(R"("title": "Deploy done")"), "/body/0", kHeading, ""},
        MemberRow{"text",
                  Card(R"("text": "All **green**")"),
                  "/body/0",
                  {{"type", "TextBlock"}, {"text", "All **green**"}, {"wrap", true}},
                  ""},
        MemberRow{"summary", Card(R"("summary": "Deployed", "text": "t")"), "/fallbackText",
                  "Deployed", ""},
        MemberRow{"summary_alone_is_drawn", Card(R"("summary": "Deployed")"), "/body/0/text",
                  "Deployed", ""},
        MemberRow{
            "themeColor_red",
            Card(R"("title": "Deploy done", "themeColor": "#C4314B")"),
            "/body/0",
            {{"type", "Container"}, {"style", "attention"}, {"bleed", true}, {"items", {kHeading}}},
            "becomes the \"attention\" container style"},
        MemberRow{"themeColor_grey", Card(R"("title": "Deploy done", "themeColor": "808080")"),
                  "/body/0", kHeading, "no hex colour with a hue"},
        MemberRow{"themeColor_green_short", Card(R"("title": "Deploy done", "themeColor": "2C4")"),
                  "/body/0/style", "good", "\"good\""},
        MemberRow{"section_title",
                  Section(R"("title": "Stage")"),
                  "/body/0/items/0",
                  {{"type", "TextBlock"},
                   {"text", "Stage"},
                   {"size", "Medium"},
                   {"weight", "Bolder"},
                   {"wrap", true}},
                  ""},
        MemberRow{"startGroup", Section(R"("startGroup": true, "text": "t")"), "/body/0/separator",
                  true, ""},
        MemberRow{
            "activity_beside_a_round_picture",
            Section(R"("activityImage": "https://example.com/p.png", "activityTitle": "Jo",
                             "activitySubtitle": "jo@example.org", "activityText": "said")"),
            "/body/0/items/0",
            {{"type", "ColumnSet"},
             {"columns",
              {{{"type", "Column"},
                {"width", "auto"},
                {"items",
                 {{{"type", "Image"},
                   {"url", "https://example.com/p.png"},
                   {"size", "Small"},
                   {"altText", "The author's picture"},
                   {"style", "Person"}}}}},
               {{"type", "Column"},
                {"width", "stretch"},
                {"verticalContentAlignment", "Center"},
                {"items",
                 {{{"type", "TextBlock"}, {"text", "Jo"}, {"weight", "Bolder"}, {"wrap", true}},
                  {{"type", "TextBlock"},
                   {"text", "jo@example.org"},
                   {"spacing", "None"},
                   {"isSubtle", true},
                   {"wrap", true}},
                  {{"type", "TextBlock"}, {"text", "said"}, {"wrap", true}}}}}}}},
            ""},
        MemberRow{"activity_article_picture_square",
                  Section(R"("activityImage": "https://example.com/a.png",
                             "activityImageType": "article", "activityTitle": "News")"),
                  "/body/0/items/0/columns/0/items/0",
                  {{"type", "Image"},
                   {"url", "https://example.com/a.png"},
                   {"size", "Small"},
                   {"altText", "The article's picture"}},
                  ""},
        MemberRow{"heroImage",
                  Section(R"("heroImage": {"image": "https://example.com/h.png",
                                                        "title": "The logo"})"),
                  "/body/0/items/0",
                  {{"type", "Image"},
                   {"url", "https://example.com/h.png"},
                   {"size", "Stretch"},
                   {"altText", "The logo"}},
                  ""},
        MemberRow{
            "facts",
            Section(R"("facts": [{"name": "Branch", "value": "main"},
                                              {"name": "Tests", "value": 412}])"),
            "/body/0/items/0",
            {{"type", "FactSet"},
             {"facts",
              {{{"title", "Branch"}, {"value", "main"}}, {{"title", "Tests"}, {"value", "412"}}}}},
            ""},
        MemberRow{
            "images",
            Section(R"("images": [{"image": "https://example.com/1.png",
                                                  "title": "One"}])"),
            "/body/0/items/0",
            {{"type", "ImageSet"},
             {"imageSize", "Medium"},
             {"images",
              {{{"type", "Image"}, {"url", "https://example.com/1.png"}, {"altText", "One"}}}}},
            ""},
        MemberRow{"an_image_a_card_cannot_load",
                  Section(R"("images": [{"image": "file:///x.png"}])"), "/body/0/text", "s",
                  "not an https or data: URL"},
        MemberRow{
            "section_potentialAction",
            Section(R"("text": "t", "potentialAction": [{"@type": "OpenUri", "name": "Open",
                             "targets": [{"os": "default", "uri": "https://example.com/"}]}])"),
            "/body/0/items/1",
            {{"type", "ActionSet"},
             {"actions",
              {{{"type", "Action.OpenUrl"}, {"title", "Open"}, {"url", "https://example.com/"}}}}},
            ""},
        MemberRow{
            "markdown_false_drawn_as_written",
            Section(
                R"("markdown": false, "text": "*not* [a link](x)\n# not a heading\n12. no list")"),
            "/body/0/items/0/text",
            "\\*not\\* \\[a link\\]\\(x\\)\n\\# not a heading\n12\\. no list", ""},
        MemberRow{"heading_as_bold", Card(R"("text": "## Done\nall of it")"), "/body/0/text",
                  "**Done**\nall of it", ""},
        MemberRow{"strike_through_named", Card(R"("text": "was ~~red~~ green")"), "/body/0/text",
                  "was red green", "strike-through"},
        MemberRow{"OpenUri_default_target",
                  Action(R"({"@type": "OpenUri", "name": "Open", "targets": [
                            {"os": "iOS", "uri": "https://example.com/ios"},
                            {"os": "default", "uri": "https://example.com/any"}]})"),
                  "/actions/0/url", "https://example.com/any", ""},
        MemberRow{"OpenUri_first_web_target",
                  Action(R"({"@type": "OpenUri", "name": "Open", "targets": [
                            {"os": "android", "uri": "app://x"},
                            {"os": "windows", "uri": "https://example.com/win"}]})"),
                  "/actions/0/url", "https://example.com/win", ""},
        MemberRow{"OpenUri_no_web_target",
                  Card(R"("text": "t", "potentialAction": [{"@type": "OpenUri", "name": "Open",
                          "targets": [{"os": "default", "uri": "mailto:a@example.org"}]}])"),
                  "/body/0/text", "t", "\"Open\" opens no http(s) address; left out"},
        MemberRow{"ViewAction",
                  Action(R"({"@type": "ViewAction", "name": "View",
                                           "target": ["https://example.com/v"]})"),
                  "/actions/0",
                  {{"type", "Action.OpenUrl"}, {"title", "View"}, {"url", "https://example.com/v"}},
                  ""},
        MemberRow{"HttpPOST_left_out",
                  Card(R"("text": "t", "potentialAction": [{"@type": "HttpPOST", "name": "Ack",
                          "target": "https://example.com/ack"}])"),
                  "/body/0/text", "t",
                  "the button \"Ack\" calls an HTTP endpoint, which a card posted by a workflow "
                  "cannot; left out"},
        MemberRow{"InvokeAddInCommand_left_out",
                  Card(R"("text": "t", "potentialAction": [{"@type": "InvokeAddInCommand",
                          "name": "Open add-in", "addInId": "x", "desktopCommandId": "y"}])"),
                  "/body/0/text", "t", "\"Open add-in\" opens an Outlook add-in"},
        MemberRow{"ActionCard_with_inputs",
                  Action(R"({"@type": "ActionCard", "name": "Comment", "inputs": [
                            {"@type": "TextInput", "id": "c", "title": "Why", "isMultiline": true,
                             "maxLength": 200, "isRequired": true}],
                            "actions": [{"@type": "OpenUri", "name": "Docs",
                             "targets": [{"os": "default", "uri": "https://example.com/d"}]}]})"),
                  "/actions/0",
                  {{"type", "Action.ShowCard"},
                   {"title", "Comment"},
                   {"card",
                    {{"type", "AdaptiveCard"},
                     {"body",
                      {{{"type", "Input.Text"},
                        {"isMultiline", true},
                        {"maxLength", 200},
                        {"id", "c"},
                        {"label", "Why"},
                        {"isRequired", true}}}},
                     {"actions",
                      {{{"type", "Action.OpenUrl"},
                        {"title", "Docs"},
                        {"url", "https://example.com/d"}}}}}}},
                  ""},
        MemberRow{
            "ActionCard_of_HttpPOST_one_note",
            Card(R"("text": "t", "potentialAction": [{"@type": "ActionCard", "name": "Approve",
                          "inputs": [{"@type": "TextInput", "id": "c"}], "actions": [
                          {"@type": "HttpPOST", "name": "Submit", "target": "https://example.com/"},
                          {"@type": "HttpPOST", "name": "Save", "target": "https://example.com/"}]}])"),
            "/body/0/text", "t", "the button \"Approve\" calls an HTTP endpoint"},
        MemberRow{
            "DateInput_with_time",
            Action(R"({"@type": "ActionCard", "name": "When", "inputs": [
                            {"@type": "DateInput", "id": "d", "includeTime": true}],
                            "actions": [{"@type": "OpenUri", "name": "Go",
                             "targets": [{"os": "default", "uri": "https://example.com/"}]}]})"),
            "/actions/0/card/body",
            {{{"type", "Input.Date"}, {"id", "d"}}, {{"type", "Input.Time"}, {"id", "dTime"}}},
            ""},
        MemberRow{"MultichoiceInput",
                  Action(R"({"@type": "ActionCard", "name": "Pick", "inputs": [
                            {"@type": "MultichoiceInput", "id": "m", "isMultiSelect": true,
                             "style": "expanded", "choices": [{"display": "Red", "value": "1"}]}],
                            "actions": [{"@type": "OpenUri", "name": "Go",
                             "targets": [{"os": "default", "uri": "https://example.com/"}]}]})"),
                  "/actions/0/card/body/0",
                  {{"type", "Input.ChoiceSet"},
                   {"choices", {{{"title", "Red"}, {"value", "1"}}}},
                   {"isMultiSelect", true},
                   {"style", "expanded"},
                   {"id", "m"}},
                  ""},
        MemberRow{"a_member_of_the_wrong_type", Card(R"("summary": "s", "title": {"a": 1})"),
                  "/body/0/text", "s", "the card's \"title\" is not a text; left out"},
        MemberRow{"sections_not_a_list", Card(R"("summary": "s", "sections": "x")"), "/body/0/text",
                  "s", "\"sections\" is not a list"},
        MemberRow{"a_member_the_format_does_not_define", Card(R"("summary": "s", "colour": "red")"),
                  "/body/0/text", "s", "\"colour\" is not one that MessageCards define"},
        MemberRow{"mail_members_draw_nothing",
                  Card(R"("summary": "s", "correlationId": "1", "originator": "x",
                          "expectedActors": [], "hideOriginalBody": true)"),
                  "/body/0/text", "s", ""},
    };
    // Rows share no state, so their order is free and a new one can go anywhere. A row for
    // something left out needs another member that draws, such as "text": "t", so that its pointer
    // has something to find. Not every ignored member earns a note: "correlationId" and the other
    // mail members pass in silence, while the unknown "colour" is named.
    for (const MemberRow& row : rows)
        ExpectRow(row);
}

// No conversion has to be an empty result, not an exception, also for input that does not parse.
TEST(Conversion, OnlyAMessageCardIsConverted) {
    // Each is wrong in its own way: a message envelope, an array, text that is no JSON, an @type
    // that is a number, an @type in the wrong case, and a JSON string that merely spells the
    // type's name.
    for (const char* document :
         {R"({"type": "message", "attachments": []})", "[]", "not json", R"({"@type": 5})",
          R"({"@type": "messagecard"})", "\"MessageCard\""}) {
        EXPECT_FALSE(ConvertMessageCard(document)) << document;
    }
    // The counterpart of the loop: a converter that refused everything would pass the cases above.
    EXPECT_TRUE(ConvertMessageCard(kSampleMessageCard));
}

// The window's own sample: every text, fact, image and link comes along; its two buttons, which
// call HTTP, are named.
TEST(Conversion, TheWindowsSampleKeepsItsContentAndNamesItsButtons) {
    const auto [card, notes] = Converted(std::string(kSampleMessageCard));
    // Searching the card's serialized text finds a kept string wherever the conversion put it.
    // JSON escapes quotes and backslashes, so a string holding either would have to be written
    // here as dump() writes it.
    const std::string drawn = card.dump();
    for (const char* kept :
         {"https://example.com/images/logo.png", "**Pending approval**",
          "https://example.com/images/portrait.png", "Requested by **Jamie Example**",
          "jamie.example@example.org", "Date submitted:", "06/27/2017, 2:44 PM",
          "Please approve the awesome changes",
          "[Link to the awesome "
          "document.pptx](https://example.org/documents/awesome-document.pptx)",
          "[Learn more](https://example.com/mobile-approvals)", "This is the summary property"})
        EXPECT_NE(drawn.find(kept), std::string::npos) << kept;
    // The other side of leaving a button out: its address must not remain somewhere in the card.
    EXPECT_EQ(drawn.find("approvals/submit"), std::string::npos);
    // Fatal, because the three lines below index the notes. The order is part of the expectation:
    // the buttons as they stand in the card, then the colour.
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_NE(notes[0].find("\"Approve\" calls an HTTP endpoint"), std::string::npos);
    EXPECT_NE(notes[1].find("\"Reject\" calls an HTTP endpoint"), std::string::npos);
    EXPECT_NE(notes[2].find("themeColor \"0075FF\""), std::string::npos);
}

// Hostile cards: members of every wrong type, nesting deep where the format has none, long
// texts. Each converts, notes name what was lost in a few words, and nothing throws.
TEST(Conversion, HostileCardsConvertWithShortNotes) {
    // Builds 900 nested arrays around a 1, as the value of a member that the format does not
    // define. Code that recurses over unknown members would meet the full depth.
    std::string deep;
    for (int i = 0; i < 900; ++i)
        deep += "[";
    deep += "1";
    // As many brackets must close as were opened. Otherwise the card is no JSON, is refused like
    // "not json" above, and the test fails for the wrong reason.
    for (int i = 0; i < 900; ++i)
        deep += "]";
    // Long enough to show whether a note quotes a whole text. The card adds "~~" after it, a
    // strike-through mark that is never closed.
    const std::string longText(20000, 'x');
    // Every card keeps a proper summary beside its broken members, so there is always something to
    // convert. The ActionCard likewise holds one usable OpenUri among its broken inputs. In the
    // last card the JSON string is opened by the raw literal and closed by the final escaped
    // quote.
    for (const std::string& card :
         {Card(R"("summary": "s", "deep": )" + deep),
          Card(R"("summary": "s", "sections": [1, null, "x", {"facts": [1, {"name": []}]},
               {"images": [1, {"image": 2}]}, {"heroImage": "x"}, {"startGroup": "yes"}])"),
          Card(R"("summary": "s", "potentialAction": [1, {"@type": 1}, {"@type": "OpenUri"},
               {"@type": "OpenUri", "targets": [1, {"uri": 2}]}, {"@type": "ViewAction",
               "target": "x"}, {"@type": "ActionCard", "actions": [{"@type": "OpenUri",
               "name": "o", "targets": [{"uri": "https://example.com/"}]}], "inputs": [1,
               {"@type": "TextInput", "maxLength": -1, "isMultiline": "yes"},
               {"@type": "DateInput", "includeTime": "yes"}, {"@type": "MultichoiceInput",
               "choices": [1, {"display": 2}]}, {"@type": "Other"}]}])"),
          Card(R"("summary": "s", "themeColor": {"r": 1}, "text": ")" + longText + "~~\"")}) {
        // An exception from the conversion would leave the loop and fail the test, so nothing here
        // has to catch one.
        const auto [converted, notes] = Converted(card);
        // Catches the null card that Converted returns when there was no conversion.
        EXPECT_TRUE(converted.is_object());
        // The limit is in bytes and far below the 20000 of the long text, so a note that carried
        // the text along would fail.
        for (const std::string& note : notes)
            EXPECT_LT(note.size(), 300u) << note;
    }
}

} // namespace
