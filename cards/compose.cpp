/*
 * Builds the JSON of a message holding one Adaptive Card, either from single options or from a
 * card document with {{NAME}} placeholders. For options, BuildCard checks and assembles the parts
 * in the order they are shown, and MessageEnvelope wraps the result and turns it into text. For a
 * document, ReadVariables first makes the map of values, then FillTemplate has Fill walk the JSON
 * strings and FillString replace the placeholders inside them. Text outside the placeholders is
 * copied as it stands, so the document keeps its layout. Options and documents that cannot be used
 * end in a UsageError, and nothing is kept between calls.
 */
#include "compose.h"

#include "ascii.h"
#include "checks.h"
#include "http_errors.h"
#include "text_codec.h"
#include "url_target.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <set>

namespace wkcards {
namespace {

using Json = nlohmann::ordered_json;

// For error messages only: nothing is escaped, so the result is not a JSON string.
std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Has to run before a value reaches dump(), which by default throws the JSON library's own
// exception on invalid UTF-8 instead of a UsageError that names the option.
void RequireUtf8(std::string_view value, std::string_view option) {
    if (!wknet::TextCodec::IsUtf8(value))
        throw UsageError{std::string(option) + " is not valid UTF-8"};
}

// "NAME=VALUE" split at the first '='; both sides must be there, the value may be empty only
// where `valueMayBeEmpty`.
std::pair<std::string, std::string> Split(const std::string& typed, std::string_view option,
                                          std::string_view form, bool valueMayBeEmpty = true) {
    RequireUtf8(typed, option);
    const std::size_t equals = typed.find('=');
    // "A=b=c" gives "A" and "b=c"; "=b" and "A" are refused, and "A=" passes only where the value
    // may be empty.
    if (equals == std::string::npos || equals == 0 ||
        (!valueMayBeEmpty && equals + 1 == typed.size()))
        throw UsageError{std::string(option) + " " + Quoted(typed) + ": expected " +
                         std::string(form)};
    return {typed.substr(0, equals), typed.substr(equals + 1)};
}

Json TextBlock(const std::string& text) {
    return {{"type", "TextBlock"}, {"text", text}, {"wrap", true}};
}

Json Heading(const std::string& title, const std::optional<std::string>& style) {
    Json heading = {{"type", "TextBlock"},
                    {"text", title},
                    {"size", "Large"},
                    {"weight", "Bolder"},
                    {"wrap", true}};
    if (!style)
        return heading;
    // The braces around heading make a one-element array, which is the form a Container's items
    // need.
    return {{"type", "Container"}, {"style", *style}, {"bleed", true}, {"items", {heading}}};
}

// The text with a tag for each mention it does not already hold, and the entities that make the
// tags mentions; the same mention given twice is one. The text's tags are read once, so that
// the work grows with the text and the mentions, not with their product.
std::pair<std::string, Json> Mentions(std::string text, const std::vector<std::string>& given) {
    Json entities = Json::array();
    std::set<std::string, std::less<>> tags;
    CollectMentions(text, tags);
    std::set<std::pair<std::string, std::string>> seen;
    for (const std::string& typed : given) {
        const auto [name, id] = Split(typed, "--mention",
                                      "NAME=ID, the person's sign-in address "
                                      "or user id",
                                      false);
        if (!seen.emplace(name, id).second)
            continue;
        std::string tag = "<at>" + name + "</at>";
        // The insert tells whether the tag is new to the text. With Ann tagged in the text and
        // both Ann and Bob given, only Bob's tag is appended, after a blank; Ann still gets her
        // entity below.
        if (tags.insert(tag).second)
            text += (text.empty() ? "" : " ") + tag;
        entities.push_back(
            {{"type", "mention"}, {"text", tag}, {"mentioned", {{"id", id}, {"name", name}}}});
    }
    return {std::move(text), std::move(entities)};
}

// ReadVariables holds names to this same set, so a name it accepts is one a placeholder can spell.
bool IsNameCharacter(char c) {
    return wknet::IsAsciiAlnum(c) || c == '_';
}

// A string's content (between its quotes) with its placeholders filled.
void FillString(std::string_view content, const std::map<std::string, std::string>& values,
                std::set<std::string>& used, std::set<std::string>& missing, std::string& out) {
    std::size_t i = 0;
    while (i < content.size()) {
        const std::size_t open = content.find("{{", i);
        if (open == std::string_view::npos)
            break;
        // "{{ NAME }}", as other template languages write it, is the same placeholder.
        std::size_t start = open + 2;
        while (start < content.size() && content[start] == ' ')
            ++start;
        std::size_t end = start;
        while (end < content.size() && IsNameCharacter(content[end]))
            ++end;
        std::size_t close = end;
        while (close < content.size() && content[close] == ' ')
            ++close;
        // Not a placeholder, so only one brace is passed over and the search resumes at the next,
        // which may open a real one: with A=x, "{{{A}}" becomes "{x". The loops above stop at the
        // content's end at the latest, so substr(close, 2) cannot throw.
        if (end == start || content.substr(close, 2) != "}}") {
            out.append(content.substr(i, open + 1 - i));
            i = open + 1;
            continue;
        }
        const std::string name(content.substr(start, end - start));
        out.append(content.substr(i, open - i));
        if (const auto value = values.find(name); value != values.end()) {
            // dump() escapes the value for a JSON string and adds quotes, which are cut off since
            // the content already stands between its own. The value a"b becomes the six characters
            // "a\"b", of which the middle four are kept.
            const std::string quoted = nlohmann::json(value->second).dump();
            out.append(quoted, 1, quoted.size() - 2);
            used.insert(name);
        } else {
            missing.insert(name);
            out.append(content.substr(open, close + 2 - open));
        }
        // Goes on behind the placeholder in the source, not in the output, so a value that itself
        // holds {{B}} is not filled again.
        i = close + 2;
    }
    out.append(content.substr(i));
}

bool IsJsonBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

// Text or imageAlt alone gives false. The optional ones count as soon as they are given, even when
// empty.
bool CardRequest::AsksForCard() const {
    return title || image || style || !facts.empty() || !links.empty() || !mentions.empty();
}

std::string BuildCard(const CardRequest& request, int indent) {
    for (const auto& [value, option] :
         {std::pair{&request.title, "--title"}, std::pair{&request.text, "--text"},
          std::pair{&request.image, "--image"}, std::pair{&request.imageAlt, "--image-alt"}})
        if (*value)
            RequireUtf8(**value, option);
    // An explicit array, because a default Json is null and a request that adds nothing would give
    // "body": null.
    Json body = Json::array();
    if (request.title)
        body.push_back(Heading(*request.title, request.style));
    if (request.image) {
        if (!IsAbsoluteUrl(*request.image, {"https"}) && !IsDataUrl(*request.image))
            throw UsageError{"--image " + Quoted(*request.image) +
                             ": expected an absolute https:// URL or a data: URL"};
        // Never without a text alternative: the heading says what the card is about when the
        // user gave none.
        std::string alt = request.imageAlt.value_or(request.title.value_or("An image"));
        // value_or keeps a string that was given but is empty, so an empty --image-alt or title
        // ends up here.
        if (alt.empty())
            alt = "An image";
        body.push_back({{"type", "Image"}, {"url", *request.image}, {"altText", std::move(alt)}});
    }
    // Comes before the test for empty text because it may add tags: a request with mentions and no
    // text still gets a text block, without which the entities would have no tag to match.
    const auto [text, entities] = Mentions(request.text.value_or(""), request.mentions);
    if (!text.empty())
        body.push_back(TextBlock(text));
    if (!request.facts.empty()) {
        Json facts = Json::array();
        for (const std::string& typed : request.facts) {
            const auto [name, value] = Split(typed, "--fact", "NAME=VALUE");
            facts.push_back({{"title", name}, {"value", value}});
        }
        body.push_back({{"type", "FactSet"}, {"facts", std::move(facts)}});
    }
    // Kept within kNewestShownCardMinor; a higher version is one the channel does not show.
    Json card = {{"type", "AdaptiveCard"}, {"version", "1.4"}, {"body", std::move(body)}};
    if (!request.links.empty()) {
        Json actions = Json::array();
        for (const std::string& typed : request.links) {
            // The split is at the first '=', so a query such as ?a=1 stays whole in the URL, while
            // the title cannot hold a '='.
            const auto [title, url] = Split(typed, "--link", "TEXT=URL", false);
            if (!IsAbsoluteUrl(url, {"http", "https"}))
                throw UsageError{"--link " + Quoted(typed) +
                                 ": the URL must be an absolute http:// or https:// URL"};
            actions.push_back({{"type", "Action.OpenUrl"}, {"title", title}, {"url", url}});
        }
        card["actions"] = std::move(actions);
    }
    card["msteams"] = {{"width", "Full"}};
    if (!entities.empty())
        card["msteams"]["entities"] = entities;
    return MessageEnvelope(std::move(card), indent);
}

// A negative indent gives a single line, zero or more gives line breaks. The strings in the card
// must be valid UTF-8, or dump() throws.
std::string MessageEnvelope(nlohmann::ordered_json card, int indent) {
    const Json document = {{"type", "message"},
                           {"attachments",
                            {{{"contentType", kAdaptiveCardType},
                              {"contentUrl", nullptr},
                              {"content", std::move(card)}}}}};
    return document.dump(indent);
}

std::map<std::string, std::string>
ReadVariables(const std::vector<std::string>& given,
              const std::function<std::optional<std::string>(const std::string&)>& environment) {
    std::map<std::string, std::string> values;
    for (const std::string& typed : given) {
        const std::size_t equals = typed.find('=');
        // Without a '=', equals is npos and substr takes the whole argument as the name.
        const std::string name = typed.substr(0, equals);
        if (name.empty() || !std::all_of(name.begin(), name.end(), IsNameCharacter))
            throw UsageError{"--var " + Quoted(typed) +
                             ": a name is letters, digits and _, as in --var BRANCH=main"};
        std::optional<std::string> value;
        // "BRANCH=" sets an empty value; the environment is asked only when there is no '=' at
        // all.
        if (equals != std::string::npos)
            value = typed.substr(equals + 1);
        else if (!(value = environment(name)))
            throw UsageError{"--var " + name + ": there is no environment variable " + name +
                             " to take the value from"};
        RequireUtf8(*value, "the value of --var " + name);
        // A name given twice keeps the last value: A=1 and then A=2 leaves 2.
        values[name] = std::move(*value);
    }
    return values;
}

namespace {

// The document with each placeholder that has a value filled; `used` and `missing` get the names
// filled and those left as they stand. The document must be JSON: the scan tells keys from
// values by what follows a string, which holds only there.
std::string Fill(std::string_view document, const std::map<std::string, std::string>& values,
                 std::set<std::string>& used, std::set<std::string>& missing) {
    std::string out;
    out.reserve(document.size());
    std::size_t i = 0;
    while (i < document.size()) {
        if (document[i] != '"') {
            // With no quote left, find gives npos, and min turns that into the document's end so
            // that the rest is copied and the loop stops.
            const std::size_t quote = std::min(document.find('"', i), document.size());
            out.append(document.substr(i, quote - i));
            i = quote;
            continue;
        }
        std::size_t close = i + 1;
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string. The step of two may pass the end, hence >= in the test below.
        while (close < document.size() && document[close] != '"')
            close += document[close] == '\\' ? 2u : 1u;
        if (close >= document.size()) { // not in JSON, which was checked above
            out.append(document.substr(i));
            break;
        }
        std::size_t next = close + 1;
        while (next < document.size() && IsJsonBlank(document[next]))
            ++next;
        const std::string_view content = document.substr(i + 1, close - i - 1);
        out += '"';
        // A string followed by a colon is a key and is copied as it is: in {"{{A}}": "{{A}}"} only
        // the second is filled.
        if (next < document.size() && document[next] == ':')
            out.append(content);
        else
            FillString(content, values, used, missing, out);
        out += '"';
        // Resumes right after the quote, not at next, so that the blanks skipped while looking for
        // the colon are still copied.
        i = close + 1;
    }
    return out;
}

} // namespace

std::set<std::string> Placeholders(std::string_view document) {
    std::set<std::string> used, names;
    // With no values, each placeholder found counts as missing, so that set is the answer. A
    // document that is not JSON gives an empty set, not an error.
    if (JsonSyntaxError(document).empty())
        (void)Fill(document, {}, used, names);
    return names;
}

std::string FillTemplate(std::string_view document,
                         const std::map<std::string, std::string>& values,
                         std::vector<std::string>& unused) {
    if (const std::string error = JsonSyntaxError(document); !error.empty())
        throw UsageError{"the card is not JSON, so its placeholders cannot be filled: " + error};
    std::set<std::string> used, missing;
    std::string out = Fill(document, values, used, missing);
    // Names are gathered over the whole document first, so one error lists them all, sorted and
    // each once.
    if (!missing.empty()) {
        std::string names;
        for (const std::string& name : missing)
            names += (names.empty() ? "{{" : ", {{") + name + "}}";
        throw UsageError{"the card's placeholder" + std::string(missing.size() == 1 ? " " : "s ") +
                         names + (missing.size() == 1 ? " has" : " have") +
                         " no value: give each with --var NAME=VALUE, or --var NAME to take it "
                         "from the environment"};
    }
    // Names are appended to what unused already holds, and only after a successful fill. A name
    // that appears just in a key counts as unused, since keys are not filled.
    for (const auto& [name, value] : values)
        if (!used.contains(name))
            unused.push_back(name);
    return out;
}

} // namespace wkcards
