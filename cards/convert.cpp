// A MessageCard as an Adaptive Card 1.4, member by member as the MessageCard reference describes
// them. What a card posted by a workflow cannot do (call an HTTP endpoint, open an add-in) is
// left out and named, never dropped without a word.

#include "convert.h"

#include "checks.h"
#include "compose.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

namespace wkcards {
namespace {

using json = nlohmann::json;
using Json = nlohmann::ordered_json;

// Texts quoted in a note are cut here: a note names its member, it does not repeat it.
constexpr std::size_t kQuotedLength = 40;

// A text quoted in a note, on one line and cut short: a note names its member, it does not
// repeat it.
std::string Quoted(std::string_view text) {
    // Counts bytes, not characters. When the byte at the cut continues a UTF-8 sequence, the loop
    // below steps back to that sequence's first byte: a two-byte character starting at byte 39
    // moves the cut from 40 to 39, so the note stays valid UTF-8. A text of 40 bytes or fewer is
    // kept whole and gets no dots.
    std::size_t cut = std::min(text.size(), kQuotedLength);
    // Never inside a UTF-8 sequence.
    while (cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    std::string quoted = "\"";
    // Control characters, line breaks among them, become spaces, since each note has to stay on
    // one line.
    for (const char c : text.substr(0, cut))
        quoted += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    return quoted + (cut < text.size() ? "...\"" : "\"");
}

// Members of the MessageCard that draw nothing in a channel: mail routing and logging.
constexpr std::string_view kUndrawnCardMembers[] = {
    "@type", "@context", "correlationId", "expectedActors", "originator", "hideOriginalBody"};
// The members that Card reads. A member found neither here nor in the list above is reported as
// unknown, so one that Card starts to read has to be added here too.
constexpr std::string_view kCardMembers[] = {"summary",    "title",    "text",
                                             "themeColor", "sections", "potentialAction"};
// The same check for a section, made in Section. There is no second list of undrawn members here,
// so each name missing from this one gives a note.
constexpr std::string_view kSectionMembers[] = {"title",         "startGroup",
                                                "activityImage", "activityImageType",
                                                "activityTitle", "activitySubtitle",
                                                "activityText",  "heroImage",
                                                "text",          "facts",
                                                "images",        "potentialAction",
                                                "markdown"};

// A member's value where it has the type asked for, else the default: a hostile card's member of
// another type is no text and no yes.
std::string StringOf(const json& object, std::string_view name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool TrueOf(const json& object, std::string_view name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Takes the array by reference so that its length is deduced and the lists above need no separate
// count. Names are compared exactly, case included.
template <std::size_t N> bool OneOf(std::string_view name, const std::string_view (&names)[N]) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Holds the state of one conversion, which is only the notes: Card starts the walk, and the
// helpers return pieces of the new card or append to an array passed in. Use a fresh instance for
// each document, since nothing clears the notes between calls.
class Converter {
public:
    // In the order the walk meets things. ActionCard is the one place that takes notes back out,
    // by cutting the end off, so nothing may keep a position in this list across a call to it.
    std::vector<std::string> notes;

    Json Card(const json& card) {
        Json body = Json::array();
        // The parsed document keeps its keys sorted, so the notes on unknown members come out in
        // alphabetical order and not in the order of the document.
        for (const auto& [name, value] : card.items())
            if (!OneOf(name, kCardMembers) && !OneOf(name, kUndrawnCardMembers))
                Note("the card's member " + Quoted(name) + " is not one that MessageCards define");
        // Title and summary are each read once and kept, because both are needed again further
        // down and a second call to Text would note a member of the wrong type twice.
        const std::optional<std::string> title = Text(card, "title", "the card's");
        const std::optional<std::string> summary = Text(card, "summary", "the card's");
        if (title)
            body.push_back(
                TextBlock(Markdown(*title, true), {{"size", "Large"}, {"weight", "Bolder"}}));
        if (const auto text = Text(card, "text", "the card's"))
            body.push_back(TextBlock(Markdown(*text, true)));
        if (const json* sections = List(card, "sections", "the card's")) {
            std::size_t number = 0;
            for (const json& section : *sections) {
                // Counted from 1 and before the type check, so a number in a note is the section's
                // place in the document even when earlier ones were left out.
                const std::string where = "section " + std::to_string(++number);
                if (!section.is_object()) {
                    Note(where + " is not an object; left out");
                    continue;
                }
                // A section with nothing to draw would only add an empty container, so it is
                // dropped here. Whatever was noted while reading it stays in the notes.
                if (Json drawn = Section(section, where); !drawn["items"].empty())
                    body.push_back(std::move(drawn));
            }
        }
        // The const operator[] needs a key that exists, hence the contains check first. A null
        // colour gets as far as ThemeColour, where it is noted as the text "null".
        if (const json* colour = card.contains("themeColor") ? &card["themeColor"] : nullptr)
            ThemeColour(*colour, body, title.has_value());
        // A card with nothing else drawn shows its summary, as the legacy card did.
        if (body.empty() && summary)
            body.push_back(TextBlock(Markdown(*summary, true)));
        // The result is an ordered_json, so members are written in the order they are set here,
        // the type first.
        Json adaptive = {{"type", "AdaptiveCard"}, {"version", "1.4"}, {"body", std::move(body)}};
        Json actions = Actions(card, "the card's");
        if (!actions.empty())
            adaptive["actions"] = std::move(actions);
        // What a client that cannot draw the card shows instead, and a notification's text.
        if (summary)
            adaptive["fallbackText"] = *summary;
        adaptive["msteams"] = {{"width", "Full"}};
        return adaptive;
    }

private:
    void Note(std::string text) { notes.push_back(std::move(text)); }

    // A member that holds text: a string as it is, a number or a truth value as JSON writes it;
    // anything else is named and left out.
    std::optional<std::string> Text(const json& object, std::string_view name,
                                    std::string_view owner) {
        // A missing member and a null one are treated alike and give no note. A number 5 becomes
        // "5" and true becomes "true"; an object or an array is noted. An empty string counts as
        // present, so callers that need content test for it themselves.
        const auto it = object.find(name);
        if (it == object.end() || it->is_null())
            return std::nullopt;
        if (it->is_string())
            return it->get<std::string>();
        if (it->is_number() || it->is_boolean())
            return it->dump();
        Note(std::string(owner) + " \"" + std::string(name) + "\" is not a text; left out");
        return std::nullopt;
    }

    // The pointer leads into the parsed document and is good only as long as that lives. An empty
    // array is returned like any other list; null means there is none to walk.
    const json* List(const json& object, std::string_view name, std::string_view owner) {
        const auto it = object.find(name);
        if (it == object.end() || it->is_null())
            return nullptr;
        if (it->is_array())
            return &*it;
        Note(std::string(owner) + " \"" + std::string(name) + "\" is not a list; left out");
        return nullptr;
    }

    static Json TextBlock(std::string text,
                          std::initializer_list<std::pair<const char*, Json>> style = {}) {
        Json block = {{"type", "TextBlock"}, {"text", std::move(text)}};
        // Wrapping is set after the caller's style, so every text block wraps whatever the style
        // asks for.
        for (const auto& [name, value] : style)
            block[name] = value;
        block["wrap"] = true;
        return block;
    }

    // An image's URL as a card can load it, or nothing (named).
    std::optional<std::string> ImageUrl(const json& object, std::string_view name,
                                        std::string_view owner) {
        // An absent or empty URL gives nothing without a note; only a URL that is there but cannot
        // be used is named. Plain http is among those refused here, though OpenTarget accepts it
        // for buttons.
        const auto url = Text(object, name, owner);
        if (!url || url->empty())
            return std::nullopt;
        if (IsAbsoluteUrl(*url, {"https"}) || IsDataUrl(*url))
            return url;
        Note(std::string(owner) + " image " + Quoted(*url) +
             " is not an https or data: URL, which the channel does not show; left out");
        return std::nullopt;
    }

    // MessageCard Markdown as a TextBlock draws it. Headings become bold lines; strike-through
    // has no equivalent and is named; where the section says "markdown": false the text is
    // escaped so that it is drawn as written.
    std::string Markdown(const std::string& text, bool markdown) {
        return markdown ? FromMarkdown(text) : Escaped(text);
    }

    std::string FromMarkdown(const std::string& text) {
        std::string out;
        out.reserve(text.size());
        bool struck = false;
        std::size_t start = 0;
        // The loop ends through the break, at the line that reaches the end of the text. Using <=
        // lets an empty text, or the empty line after a final newline, take one more pass, so line
        // breaks come out exactly as they went in.
        while (start <= text.size()) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            std::string_view line = std::string_view(text).substr(start, end - start);
            // "# Heading" to "###### Heading".
            const std::size_t hashes = line.find_first_not_of('#');
            // The upper limit also rules out npos, which the search gives for an empty line or one
            // made only of hashes. "## Total" has two hashes and a space at index 2, loses three
            // characters and becomes "**Total**"; "#tag" has no space there and stays as it is.
            const bool heading =
                hashes >= 1 && hashes <= 6 && hashes < line.size() && line[hashes] == ' ';
            if (heading)
                line.remove_prefix(hashes + 1);
            std::string kept;
            for (std::size_t i = 0; i < line.size(); ++i) {
                // At the last character the comparison covers one byte only and cannot match, so a
                // lone ~ is kept. "~~old~~ new" becomes "old new", and of three tildes in a row
                // the third stays.
                if (line.compare(i, 2, "~~") == 0) {
                    struck = true;
                    ++i;
                    continue;
                }
                kept += line[i];
            }
            // A heading whose text is empty once the tildes are gone gets no bold markers, since
            // "****" would be drawn as characters.
            out += heading && !kept.empty() ? "**" + kept + "**" : kept;
            if (end == text.size())
                break;
            out += '\n';
            start = end + 1;
        }
        // Noted once for the whole text, however many struck passages it has.
        if (struck)
            Note("the text " + Quoted(text) +
                 " has strike-through (~~), which a TextBlock does not draw; shown without it");
        return out;
    }

    // Every character that CommonMark could read as Markdown, behind a backslash. A digit takes
    // none (a backslash before it is drawn): a numbered line's "." or ")" does.
    static std::string Escaped(const std::string& text) {
        std::string out;
        out.reserve(text.size() * 2);
        // lineStart holds while only spaces have been seen on the line; digits holds while the
        // line so far is optional spaces and then an unbroken run of digits.
        bool lineStart = true, digits = false;
        for (const char c : text) {
            const bool always = std::string_view("\\`*_[]()~<>!").find(c) != std::string_view::npos;
            const bool atStart =
                lineStart && std::string_view("#-+=|").find(c) != std::string_view::npos;
            // "1. Item" becomes "1\. Item", so it is not read as a list. In "v2.0" the digit
            // follows a letter, digits stays false and the point is left alone.
            const bool numbered = digits && (c == '.' || c == ')');
            if (always || atStart || numbered)
                out += '\\';
            out += c;
            const bool digit = c >= '0' && c <= '9';
            // Has to run before lineStart is updated, because the first digit of a line counts
            // only if lineStart was still true when it was reached.
            digits = digit && (lineStart || digits);
            lineStart = c == '\n' || (lineStart && c == ' ');
        }
        return out;
    }

    Json Section(const json& section, const std::string& where) {
        for (const auto& [name, value] : section.items())
            if (!OneOf(name, kSectionMembers))
                Note(where + "'s member " + Quoted(name) + " is not one that MessageCards define");
        const std::string owner = where + "'s";
        // Only a real false switches Markdown off; a missing member or one of another type leaves
        // it on.
        bool markdown = true;
        if (const auto it = section.find("markdown"); it != section.end() && it->is_boolean())
            markdown = it->get<bool>();
        // Reads a member and converts it according to this section's Markdown setting. It is
        // handed to Activity as well, so that the activity's lines follow the same setting.
        const auto text = [&](std::string_view name) -> std::optional<std::string> {
            auto value = Text(section, name, owner);
            if (value)
                *value = Markdown(*value, markdown);
            return value;
        };
        // Drawn in the order pushed: title, activity, hero image, text, facts, images, buttons. If
        // this is still empty at the end, Card discards the section.
        Json items = Json::array();
        if (const auto title = text("title"))
            items.push_back(TextBlock(*title, {{"size", "Medium"}, {"weight", "Bolder"}}));
        Activity(section, owner, text, items);
        if (const auto it = section.find("heroImage"); it != section.end() && !it->is_null()) {
            if (!it->is_object())
                Note(owner + " \"heroImage\" is not an object; left out");
            else if (const auto url = ImageUrl(*it, "image", owner + " hero"))
                items.push_back(Image(*url, Text(*it, "title", owner + " hero image's"),
                                      "The section's picture", {{"size", "Stretch"}}));
        }
        if (const auto body = text("text"))
            items.push_back(TextBlock(*body));
        if (const json* facts = List(section, "facts", owner)) {
            Json rows = Json::array();
            for (const json& fact : *facts) {
                if (!fact.is_object()) {
                    Note(owner + " fact " + Quoted(fact.dump()) + " is not an object; left out");
                    continue;
                }
                const auto name = Text(fact, "name", owner + " fact's");
                const auto value = Text(fact, "value", owner + " fact's");
                // One half is enough to keep a row, and the other is then written as an empty
                // string. A fact with neither half is skipped.
                if (name || value)
                    rows.push_back({{"title", name ? Markdown(*name, markdown) : std::string()},
                                    {"value", value ? Markdown(*value, markdown) : std::string()}});
            }
            if (!rows.empty())
                items.push_back({{"type", "FactSet"}, {"facts", std::move(rows)}});
        }
        if (const json* images = List(section, "images", owner)) {
            Json set = Json::array();
            for (const json& image : *images)
                if (!image.is_object())
                    Note(owner + " image list holds something that is not an object; left out");
                else if (const auto url = ImageUrl(image, "image", owner))
                    set.push_back(Image(*url, Text(image, "title", owner + " image's"),
                                        "Image " + std::to_string(set.size() + 1), {}));
            if (!set.empty())
                items.push_back(
                    {{"type", "ImageSet"}, {"imageSize", "Medium"}, {"images", std::move(set)}});
        }
        // Buttons go inside the section's container as an ActionSet, so a section with nothing but
        // a usable button is still drawn.
        if (Json actions = Actions(section, owner); !actions.empty())
            items.push_back({{"type", "ActionSet"}, {"actions", std::move(actions)}});
        Json container = {{"type", "Container"}, {"items", std::move(items)}};
        if (TrueOf(section, "startGroup"))
            container["separator"] = true;
        container["spacing"] = "Medium";
        return container;
    }

    // Never without a text alternative: where the MessageCard names none, what the picture is
    // for in the legacy layout.
    static Json Image(const std::string& url, const std::optional<std::string>& alt,
                      std::string_view otherwise,
                      std::initializer_list<std::pair<const char*, Json>> style) {
        Json image = {{"type", "Image"}, {"url", url}};
        for (const auto& [name, value] : style)
            image[name] = value;
        image["altText"] = alt && !alt->empty() ? *alt : std::string(otherwise);
        return image;
    }

    // The activity block: a small round picture beside the title, the subtitle and the text, as
    // the legacy card laid them out.
    template <typename TextOf>
    void Activity(const json& section, const std::string& owner, TextOf text, Json& items) {
        // The lines are collected before the picture is looked at, because it decides where they
        // go: into the second column beside it, or straight into the section's items when there is
        // none or its URL was refused.
        Json lines = Json::array();
        if (const auto title = text("activityTitle"))
            lines.push_back(TextBlock(*title, {{"weight", "Bolder"}}));
        if (const auto subtitle = text("activitySubtitle"))
            lines.push_back(TextBlock(*subtitle, {{"spacing", "None"}, {"isSubtle", true}}));
        if (const auto body = text("activityText"))
            lines.push_back(TextBlock(*body));
        const auto picture = ImageUrl(section, "activityImage", owner + " activity");
        if (!picture) {
            for (Json& line : lines)
                items.push_back(std::move(line));
            return;
        }
        // "article" pictures are square; people's, the default, round.
        const auto type = Text(section, "activityImageType", owner);
        Json image = Image(*picture, std::nullopt,
                           type == "article" ? "The article's picture" : "The author's picture",
                           {{"size", "Small"}});
        if (type != "article")
            image["style"] = "Person";
        items.push_back({{"type", "ColumnSet"},
                         {"columns",
                          {{{"type", "Column"}, {"width", "auto"}, {"items", {std::move(image)}}},
                           {{"type", "Column"},
                            {"width", "stretch"},
                            {"verticalContentAlignment", "Center"},
                            {"items", std::move(lines)}}}}});
    }

    // The buttons of a card or a section.
    Json Actions(const json& object, const std::string& owner) {
        // Returned empty when there is no list or no button could be converted; both callers test
        // for that and then write no actions at all.
        Json actions = Json::array();
        const json* list = List(object, "potentialAction", owner);
        if (list == nullptr)
            return actions;
        for (const json& action : *list)
            if (auto converted = Action(action, true))
                actions.push_back(std::move(*converted));
        return actions;
    }

    // Converts one button, or notes why not and returns nothing. `top` is true for buttons of the
    // card or a section and false for those inside an ActionCard. An ActionCard nested in another
    // therefore ends in the last note below, which limits the recursion to one level.
    std::optional<Json> Action(const json& action, bool top) {
        if (!action.is_object()) {
            Note("a button that is not an object; left out");
            return std::nullopt;
        }
        const std::string type = StringOf(action, "@type");
        const std::string name = Text(action, "name", "a button's").value_or("");
        const std::string button = "the button " + Quoted(name);
        // The two types keep their addresses differently: OpenUri has "targets", a list of objects
        // with "os" and "uri", while ViewAction has "target", a list of plain strings.
        if (type == "OpenUri" || type == "ViewAction") {
            if (const auto url = OpenTarget(action, type == "ViewAction"))
                return Json{{"type", "Action.OpenUrl"}, {"title", name}, {"url", *url}};
            Note(button + " opens no http(s) address; left out");
            return std::nullopt;
        }
        if (type == "ActionCard" && top)
            return ActionCard(action, name, button);
        if (type == "HttpPOST")
            Note(button + " calls an HTTP endpoint, which a card posted by a workflow cannot; "
                          "left out");
        else if (type == "InvokeAddInCommand")
            Note(button + " opens an Outlook add-in, which a card posted by a workflow cannot; "
                          "left out");
        else
            Note(button + " is of type " + Quoted(type) +
                 ", which MessageCards do not define here; left out");
        return std::nullopt;
    }

    // OpenUri's target for every system ("default"), else its first http(s) one; ViewAction's
    // first http(s) target.
    std::optional<std::string> OpenTarget(const json& action, bool view) {
        const auto targets = action.find(view ? "target" : "targets");
        if (targets == action.end() || !targets->is_array())
            return std::nullopt;
        std::optional<std::string> first;
        for (const json& target : *targets) {
            const json* uri =
                view ? &target
                     : (target.is_object() && target.contains("uri") ? &target["uri"] : nullptr);
            // An entry that is not a string or not http(s) is passed over, even the one for
            // "default", so a later usable entry can still be taken.
            if (uri == nullptr || !uri->is_string() ||
                !IsAbsoluteUrl(uri->get<std::string>(), {"http", "https"}))
                continue;
            // The default entry wins wherever it stands: with an "iOS" entry first and "default"
            // second, the second is returned. The first usable address is only remembered in case
            // no default turns up.
            if (!view && StringOf(target, "os") == "default")
                return uri->get<std::string>();
            if (!first)
                first = uri->get<std::string>();
        }
        return first;
    }

    // An ActionCard as a card shown under its button, holding its inputs, where one of its
    // actions can work in a card posted by a workflow; otherwise, left out as its actions are.
    std::optional<Json> ActionCard(const json& action, const std::string& name,
                                   const std::string& button) {
        Json actions = Json::array();
        std::vector<std::string> types;
        // Marks where the notes of the inner actions begin, so that they can be withdrawn if none
        // of those actions can be used. If at least one converts, the notes on the others stay.
        const std::size_t before = notes.size();
        if (const auto list = action.find("actions"); list != action.end() && list->is_array())
            for (const json& inner : *list) {
                // Something that is not an object is recorded as an empty type, which keeps the
                // all-HttpPOST test below from passing.
                types.push_back(inner.is_object() ? StringOf(inner, "@type") : "");
                if (auto converted = Action(inner, false))
                    actions.push_back(std::move(*converted));
            }
        if (actions.empty()) {
            // One note for the button the user sees, not one for each of its inner actions.
            notes.resize(before);
            // all_of is true for an empty list, so the emptiness test is needed to keep a button
            // without actions from being described as calling an endpoint. HttpPOST mixed with
            // another type gets the general wording too.
            const bool http = !types.empty() &&
                              std::all_of(types.begin(), types.end(), [](const std::string& inner) {
                                  return inner == "HttpPOST";
                              });
            Note(button +
                 (http ? std::string(" calls an HTTP endpoint, which a card posted by a workflow "
                                     "cannot; left out")
                       : std::string(" has no action that a card posted by a workflow can take; "
                                     "left out")));
            return std::nullopt;
        }
        Json body = Json::array();
        // Read only once an action is known to work, so a button that is left out adds no notes
        // about its inputs.
        if (const json* inputs = List(action, "inputs", button + "'s")) {
            std::size_t number = 0;
            for (const json& input : *inputs)
                Input(input, button, ++number, body);
        }
        return Json{
            {"type", "Action.ShowCard"},
            {"title", name},
            {"card", {{"type", "AdaptiveCard"}, {"body", std::move(body)}, {"actions", actions}}}};
    }

    void Input(const json& input, const std::string& button, std::size_t number, Json& body) {
        if (!input.is_object()) {
            Note(button + "'s input " + std::to_string(number) + " is not an object; left out");
            return;
        }
        const std::string type = StringOf(input, "@type");
        const std::string owner = button + "'s input";
        Json made;
        if (type == "TextInput") {
            made = {{"type", "Input.Text"}};
            if (const auto it = input.find("isMultiline"); it != input.end() && it->is_boolean())
                made["isMultiline"] = *it;
            // Taken only when it is a whole number that is not negative; a limit in any other form
            // is ignored without a note.
            if (const auto it = input.find("maxLength");
                it != input.end() && it->is_number_unsigned())
                made["maxLength"] = *it;
        } else if (type == "DateInput") {
            made = {{"type", "Input.Date"}};
        } else if (type == "MultichoiceInput") {
            made = {{"type", "Input.ChoiceSet"}};
            Json choices = Json::array();
            if (const json* list = List(input, "choices", owner))
                for (const json& choice : *list)
                    if (choice.is_object()) {
                        const auto display = Text(choice, "display", owner + "'s choice");
                        const auto value = Text(choice, "value", owner + "'s choice");
                        // Either half stands in for the other, so a choice with only the value "7"
                        // is shown as "7" and sends "7". A choice with neither is skipped.
                        if (display || value)
                            choices.push_back({{"title", display ? *display : *value},
                                               {"value", value ? *value : *display}});
                    }
            made["choices"] = std::move(choices);
            if (const auto it = input.find("isMultiSelect"); it != input.end() && it->is_boolean())
                made["isMultiSelect"] = *it;
            made["style"] = StringOf(input, "style") == "expanded" ? "expanded" : "compact";
        } else {
            Note(owner + " " + std::to_string(number) + " is of type " + Quoted(type) +
                 ", which MessageCards do not define; left out");
            return;
        }
        // An input needs an id to be read at all.
        const auto id = Text(input, "id", owner + "'s");
        // A second input without an id becomes "input2". The numbers start again for each
        // ActionCard.
        made["id"] = id && !id->empty() ? *id : "input" + std::to_string(number);
        if (const auto title = Text(input, "title", owner + "'s"))
            made["label"] = *title;
        if (const auto value = Text(input, "value", owner + "'s"))
            made["value"] = *value;
        if (const auto it = input.find("isRequired"); it != input.end() && it->is_boolean())
            made["isRequired"] = *it;
        // Copied out now because `made` is moved into the body on the next line, while the time
        // input still needs the id: a date input "due" is followed by a time input "dueTime".
        const std::string madeId = made["id"].get<std::string>();
        body.push_back(std::move(made));
        if (type == "DateInput" && TrueOf(input, "includeTime"))
            body.push_back({{"type", "Input.Time"}, {"id", madeId + "Time"}});
    }

    // themeColor, a hex colour, as the container style nearest in hue around the heading (or the
    // first section): an Adaptive Card takes no colour of its own.
    void ThemeColour(const json& colour, Json& body, bool titled) {
        const std::string text = colour.is_string() ? colour.get<std::string>() : colour.dump();
        const auto style = NearestStyle(text);
        const std::string named = "themeColor " + Quoted(text);
        if (!style) {
            Note(named + " is no hex colour with a hue, and a card takes no colour of its own; "
                         "left out");
            return;
        }
        // Checked before front() is called, which must not be used on an empty array. Card has not
        // yet put the summary in at this point, so a card with only a summary ends here.
        if (body.empty()) {
            Note(named + " has nothing to colour; left out");
            return;
        }
        Json& first = body.front();
        // Relies on Card pushing the title first: the front element is then the heading's text
        // block and is wrapped alone, leaving the rest of the body uncoloured.
        if (titled) {
            first = {{"type", "Container"}, {"style", *style}, {"bleed", true}, {"items", {first}}};
        } else {
            // Without a title the front is either the card's text, which needs a container to
            // carry a style, or a section, which already is one and takes the style directly.
            if (first["type"] != "Container")
                first = {{"type", "Container"}, {"items", {first}}};
            first["style"] = *style;
            first["bleed"] = true;
        }
        Note(named + " becomes the \"" + *style + "\" container style " +
             (titled ? "around the heading" : "around the card's first part") +
             ", the nearest in hue: a card takes no colour of its own");
    }

    static std::optional<std::string> NearestStyle(std::string_view text) {
        if (text.starts_with('#'))
            text.remove_prefix(1);
        if (text.size() != 6 && text.size() != 3)
            return std::nullopt;
        std::array<double, 3> rgb{};
        for (std::size_t i = 0; i < 3; ++i) {
            // The short form doubles each digit, so "f80" is read as "ff8800".
            const std::string part =
                text.size() == 6 ? std::string(text.substr(2 * i, 2)) : std::string(2, text[i]);
            // Checked before stoi, which would throw on letters beyond f and would accept a sign
            // or a leading space.
            if (part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return std::nullopt;
            rgb[i] = std::stoi(part, nullptr, 16) / 255.0;
        }
        const double high = std::max({rgb[0], rgb[1], rgb[2]});
        const double low = std::min({rgb[0], rgb[1], rgb[2]});
        const double chroma = high - low;
        // Greys, and colours too dark or too pale to tell, have no hue worth a style.
        if (chroma < 0.15 || high < 0.2)
            return std::nullopt;
        // The position on the colour wheel in sixths, chosen by the strongest channel. chroma is
        // at least 0.15 here, so the division is sound. Adding 6 before fmod keeps reds that lean
        // to blue from going negative: "ff0033" gives -0.2, then 5.8, which is 348 degrees.
        double hue = high == rgb[0]   ? std::fmod((rgb[1] - rgb[2]) / chroma + 6, 6)
                     : high == rgb[1] ? (rgb[2] - rgb[0]) / chroma + 2
                                      : (rgb[0] - rgb[1]) / chroma + 4;
        hue *= 60;
        // For "ff8800" the sum is 136 / 255 = 0.533, times 60 is 32 degrees, so "warning".
        // "00ff00" gives 120 and "good". Reds lie on both sides of 0, hence the two-part test for
        // "attention".
        return hue < 20 || hue >= 300 ? "attention"
               : hue < 65             ? "warning"
               : hue < 170            ? "good"
                                      : "accent";
    }
};

} // namespace

std::optional<Conversion> ConvertMessageCard(std::string_view document, int indent) {
    // With exceptions turned off, text that is not JSON yields a discarded value, which is no
    // object, so it leaves by the same return as a JSON array or number.
    const json parsed = json::parse(document, nullptr, false);
    if (!parsed.is_object())
        return std::nullopt;
    const auto type = parsed.find("@type");
    // A "@type" that is not a string compares unequal as well, so it needs no type check of its
    // own.
    if (type == parsed.end() || *type != "MessageCard")
        return std::nullopt;
    Converter converter;
    Json card = converter.Card(parsed);
    // The notes are moved out only after Card has returned, when no more can be added.
    return Conversion{MessageEnvelope(std::move(card), indent), std::move(converter.notes)};
}

} // namespace wkcards
