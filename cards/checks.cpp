/*
 * Judges a webhook URL, a message document and a proxy URL from their text alone, sending nothing,
 * and puts what is wrong into words. CheckUrl stops at the first thing that makes a URL unusable,
 * and otherwise sorts it by host and path into a ServiceKind. CheckDocument takes that kind,
 * measures and parses the text, and for a workflow goes through the envelope and each attachment
 * down to the card's elements. The checks append to one vector of findings, whose order matters:
 * JudgeRun reduces it to a verdict and quotes the first finding that fits. CheckProxy stands apart
 * and throws UsageError instead.
 */
#include "checks.h"

#include "ascii.h"
#include "compose.h"
#include "http_errors.h"
#include "url_target.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <set>
#include <utility>

namespace wkcards {
namespace {

using nlohmann::json;
using wknet::UrlParts;

// `domain` must begin with its dot. ".logic.azure.com" then matches "logic.azure.com" itself and
// "x.logic.azure.com", but not "mylogic.azure.com", which a plain suffix test without the dot
// would let in. Letters are compared as they stand.
bool EndsWithDomain(const std::string& host, std::string_view domain) {
    return host == domain.substr(1) || host.ends_with(domain);
}

// The name alone counts, compared in its exact case: a parameter with an empty value is still
// there.
bool HasQueryParameter(const UrlParts& parts, std::string_view name) {
    const auto parameters = parts.QueryParameters();
    return std::any_of(parameters.begin(), parameters.end(),
                       [&](const auto& parameter) { return parameter.first == name; });
}

// A card's version as the renderer reads it: "1.5", 1.5, "v1.5" and "1.5.0" as (1, 5); "latest",
// or a text it cannot read, as the newest version it knows. Nothing when there is none.
std::optional<std::pair<int, int>> Version(const json& value) {
    // Given back for a text without a readable MAJOR.MINOR, so that the caller can compare
    // versions as pairs without a case of its own for "latest".
    constexpr std::pair<int, int> kLatest{1, kLatestCardMinor};
    std::string text;
    // A number goes through its JSON text, so 1.5 takes the same path as "1.5". The integer 1
    // dumps as "1", has no dot and so counts as the newest version.
    if (value.is_number())
        text = value.dump();
    else if (value.is_string())
        text = value.get<std::string>();
    else
        return std::nullopt;
    // One leading letter goes, no more: "v1.5" becomes "1.5", while "vv1.5" keeps a "v" that the
    // number reader stops at.
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
        text.erase(0, 1);
    std::pair<int, int> version{0, 0};
    const char* const end = text.data() + text.size();
    // from_chars stops at the first character that is no digit, here the dot. The end is tested
    // before `major.ptr` is read, because for "1" it points past the last character.
    const std::from_chars_result major = std::from_chars(text.data(), end, version.first);
    if (major.ec != std::errc() || major.ptr == end || *major.ptr != '.')
        return kLatest;
    // Reads the minor as a whole number, so "1.10" is (1, 10) and newer than (1, 5). What follows
    // it is ignored, which is how "1.5.0" gives (1, 5). For "1." the range is empty, from_chars
    // reports an error and the newest version is returned.
    const std::from_chars_result minor = std::from_chars(major.ptr + 1, end, version.second);
    if (minor.ec != std::errc())
        return kLatest;
    return version;
}

// Walks the whole value with a stack of its own instead of recursion, so deep nesting cannot
// exhaust the call stack. It stops at the first match, and the order of the visit does not matter
// to a yes or no. The pointers lead into `value`, which must stay unchanged meanwhile.
bool ContainsAction(const json& value, std::string_view type) {
    std::vector<const json*> pending{&value};
    while (!pending.empty()) {
        const json* next = pending.back();
        pending.pop_back();
        // A "type" that is not a string simply compares unequal, so it needs no test of its own.
        if (next->is_object())
            if (const auto it = next->find("type"); it != next->end() && *it == type)
                return true;
        if (next->is_structured())
            for (const json& member : *next)
                pending.push_back(&member);
    }
    return false;
}

// A member of an object, or nothing; never a copy.
const json* Member(const json& value, std::string_view name) {
    // Lets the callers chain lookups without first testing what they hold: an array, a text or a
    // number has no members.
    if (!value.is_object())
        return nullptr;
    // A member whose value is JSON null is found, and gives a pointer to that null. A null pointer
    // therefore means absent, a difference that the "contentUrl" check relies on.
    const auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

// The types that Adaptive Cards define, spelled as defined, with the 1.x version each came in
// (from the schema explorer at adaptivecards.io).
struct CardType {
    std::string_view name;
    int minor;
};
// CheckCardContent looks names up here in their exact case. The order matters in one place: when
// two names are equally near a misspelt one, Nearest keeps the one listed first.
constexpr CardType kCardTypes[] = {
    {"AdaptiveCard", 0},
    {"TextBlock", 0},
    {"Image", 0},
    {"Container", 0},
    {"ColumnSet", 0},
    {"Column", 0},
    {"FactSet", 0},
    {"Fact", 0},
    {"ImageSet", 0},
    {"Input.Text", 0},
    {"Input.Number", 0},
    {"Input.Date", 0},
    {"Input.Time", 0},
    {"Input.Toggle", 0},
    {"Input.ChoiceSet", 0},
    {"Input.Choice", 0},
    {"Action.OpenUrl", 0},
    {"Action.Submit", 0},
    {"Action.ShowCard", 0},
    {"Media", 1},
    {"MediaSource", 1},
    {"RichTextBlock", 2},
    {"TextRun", 2},
    {"ActionSet", 2},
    {"Action.ToggleVisibility", 2},
    {"BackgroundImage", 2},
    {"TargetElement", 2},
    {"Action.Execute", 4},
    {"Table", 5},
    {"TableRow", 5},
    {"TableCell", 5},
    {"TableColumnDefinition", 5},
    {"Data.Query", 5},
    {"CaptionSource", 6},
    {"Carousel", 6},
    {"CarouselPage", 6},
};

// Edits (insert, delete, replace, ignoring ASCII case) from one name to another, or more than
// `most` when that is all that can be said.
std::size_t EditDistance(std::string_view a, std::string_view b, std::size_t most) {
    // Each edit changes the length by at most one, so a larger difference in length already rules
    // the pair out, without filling a table.
    if (a.size() > b.size() + most || b.size() > a.size() + most)
        return most + 1;
    // One row of the usual edit-distance table is enough. After round i, row[j] holds the edits
    // from the first i characters of `a` to the first j of `b`. Before the first round that is j
    // insertions.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Keeps the value up and to the left, from the round before, which the next assignments
        // overwrite.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before row[j] is overwritten, since it becomes the diagonal of the next
            // column.
            const std::size_t above = row[j];
            const bool same = wknet::AsciiLower(a[i - 1]) == wknet::AsciiLower(b[j - 1]);
            // The three choices are to delete from `a`, to insert from `b`, or to keep or replace
            // one character. "TextBlok" to "TextBlock" costs one insertion and gives 1;
            // "textblock" gives 0, as case does not count.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    // May be larger than `most` + 1, because the rounds are not cut short. Callers must compare it
    // with their limit and not take it for a capped value.
    return row[b.size()];
}

// The defined type a misspelt one most likely meant: the same letters in another case, or at
// most two edits away.
const CardType* Nearest(std::string_view type) {
    constexpr std::size_t kMostEdits = 2;
    // The longest defined name, Action.ToggleVisibility, has 23 characters, so no text above 40
    // can come within two edits. The early return loses no suggestion and avoids the work on long
    // texts.
    if (type.size() > 40)
        return nullptr;
    const CardType* best = nullptr;
    // Starting one above the limit makes the single comparison below do two jobs: it refuses
    // distances of 3 or more, and keeps the earlier name on a tie.
    std::size_t bestDistance = kMostEdits + 1;
    for (const CardType& known : kCardTypes) {
        const std::size_t distance = EditDistance(type, known.name, kMostEdits);
        if (distance < bestDistance)
            best = &known, bestDistance = distance;
    }
    return best;
}

// A text from the card, shortened to what a line can show.
std::string Shown(std::string_view text) {
    // Counted in bytes, not characters. A text of exactly 60 bytes is shown whole.
    constexpr std::size_t kLongest = 60;
    std::size_t cut = text.size();
    if (cut > kLongest) {
        // `text[cut]` is the first byte left out. If it continues a character (bits 10xxxxxx), the
        // cut moves back to where that character starts. With a three-byte character on bytes 59
        // to 61, the cut goes from 60 to 59 and the character is dropped whole.
        cut = kLongest;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut; // not inside a UTF-8 sequence
    }
    std::string shown = "\"";
    shown.append(text.substr(0, cut));
    shown += cut < text.size() ? "...\"" : "\"";
    return shown;
}

// The test for empty is needed because all_of is true for an empty range.
bool IsHexRun(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return wknet::HexValue(c) >= 0; });
}

// A mention's id as the channel resolves it: a sign-in address (user@domain.example), an
// Entra object id (a GUID), or the chat's own user id ("29:..." or "8:orgid:GUID").
bool IsMentionId(std::string_view id) {
    // Refused first, so that none of the forms below has to look for blanks.
    if (id.empty() || wknet::HasBlankOrControl(id))
        return false;
    // At least one character must follow the prefix. What follows is not judged further, apart
    // from the blanks ruled out above.
    if (id.starts_with("29:") && id.size() > 3)
        return true;
    // After the prefix is removed, the rest is judged like an id that came without it.
    if (id.starts_with("8:orgid:"))
        id.remove_prefix(8);
    // The layout 8-4-4-4-12 with four hyphens makes 36 characters. The length is tested first,
    // which keeps the fixed positions within the text. With the hyphens in place the answer is
    // final: 36 characters with one "g" among the digits are refused here and not tried as an
    // address.
    if (id.size() == 36 && id[8] == '-' && id[13] == '-' && id[18] == '-' && id[23] == '-')
        return IsHexRun(id.substr(0, 8)) && IsHexRun(id.substr(9, 4)) &&
               IsHexRun(id.substr(14, 4)) && IsHexRun(id.substr(19, 4)) && IsHexRun(id.substr(24));
    // Exactly one "@", and not in first place.
    const std::size_t at = id.find('@');
    if (at == 0 || at == std::string_view::npos || id.find('@', at + 1) != std::string_view::npos)
        return false;
    const std::string_view domain = id.substr(at + 1);
    const std::size_t dot = domain.find('.');
    return dot != std::string_view::npos && dot > 0 && domain.back() != '.' &&
           id.find_first_of("<>()[],;:\\\"") == std::string_view::npos;
}

bool IsOpenableUrl(std::string_view url) {
    // These schemes name no host, which IsAbsoluteUrl demands, so they are settled here. A bare
    // "tel:" with nothing after it falls through and is refused below.
    for (const std::string_view scheme : {"mailto:", "tel:"})
        if (url.size() > scheme.size() &&
            wknet::AsciiEqualsIgnoringCase(url.substr(0, scheme.size()), scheme))
            return !wknet::HasBlankOrControl(url);
    return IsAbsoluteUrl(url, {"http", "https"});
}

// The values an element's or action's property takes, each with the 1.x version it came in,
// from the schema explorer; a value the renderer does not know, or of a later version, it
// replaces by the default. `types` empty: every element (not an action).
struct EnumValue {
    // Names are compared ignoring case, unlike the type names of kCardTypes.
    std::string_view name;
    int minor = 0;
};
// One property can have several rows, such as "style" or "size", when its values depend on the
// type. CheckProperties judges by each row that fits, so the types of rows with the same property
// must not overlap: a value would have to satisfy both lists.
struct EnumProperty {
    std::string_view property;
    std::initializer_list<std::string_view> types;
    std::initializer_list<EnumValue> values;
};
const EnumProperty kEnumProperties[] = {
    {"spacing",
     {},
     {{"none"}, {"small"}, {"default"}, {"medium"}, {"large"}, {"extraLarge"}, {"padding"}}},
    {"horizontalAlignment", {}, {{"left"}, {"center"}, {"right"}}},
    {"color",
     {"TextBlock", "TextRun"},
     {{"default"}, {"dark"}, {"light"}, {"accent"}, {"good"}, {"warning"}, {"attention"}}},
    {"size",
     {"TextBlock", "TextRun"},
     {{"default"}, {"small"}, {"medium"}, {"large"}, {"extraLarge"}}},
    {"weight", {"TextBlock", "TextRun"}, {{"default"}, {"lighter"}, {"bolder"}}},
    {"fontType", {"TextBlock", "TextRun"}, {{"default", 2}, {"monospace", 2}}},
    {"style",
     {"Container", "ColumnSet", "Column"},
     {{"default"}, {"emphasis"}, {"good"}, {"attention"}, {"warning"}, {"accent"}}},
    {"verticalContentAlignment", {"Container", "Column"}, {{"top"}, {"center"}, {"bottom"}}},
    {"size", {"Image"}, {{"auto"}, {"stretch"}, {"small"}, {"medium"}, {"large"}}},
    {"style", {"Image"}, {{"default"}, {"person"}}},
    {"imageSize", {"ImageSet"}, {{"small"}, {"medium"}, {"large"}}},
    {"style", {"Input.Text"}, {{"text"}, {"tel"}, {"url"}, {"email"}, {"password", 5}}},
    {"style", {"Input.ChoiceSet"}, {{"compact"}, {"expanded"}, {"filtered", 5}}},
};
// Properties that came after 1.4: the renderer of a 1.4 host leaves them out.
struct LaterProperty {
    // Here the mere presence of the property counts, whatever its value, while an EnumProperty row
    // judges the value.
    std::string_view property;
    // When true, `type` is not read, so those rows leave it empty.
    bool onActions; // on every action; otherwise on the type named
    std::string_view type;
    int minor;
};
constexpr LaterProperty kLaterProperties[] = {
    {"style", false, "TextBlock", 5},
    {"tooltip", true, {}, 5},
    {"isEnabled", true, {}, 5},
    {"mode", true, {}, 5},
};
// Kept out of kEnumProperties, whose rows without types mean elements and are not applied to
// actions.
constexpr EnumValue kActionStyles[] = {{"default"}, {"positive"}, {"destructive"}};

std::string Article(std::string_view type) {
    // Looks for capital vowels, as the defined type names begin with a capital: "an Image", "a
    // TextBlock". The "x" stands in for the missing first letter of an empty name and leads to "a
    // ".
    return (std::string_view("AEIOU").find(type.empty() ? 'x' : type.front()) !=
                    std::string_view::npos
                ? "an "
                : "a ") +
           std::string(type);
}

// A Column's width as the renderer reads it: auto, stretch, a number, or pixels ("50px").
bool IsColumnWidth(const json& width) {
    if (width.is_number())
        return true;
    // The caller depends on this answer: as false is returned for strings alone, it can read the
    // refused width as a string without testing it again.
    if (!width.is_string())
        return true; // not the renderer's to report
    const std::string& text = width.get_ref<const std::string&>();
    if (wknet::AsciiEqualsIgnoringCase(text, "auto") ||
        wknet::AsciiEqualsIgnoringCase(text, "stretch"))
        return true;
    double number = 0;
    const char* const end = text.data() + text.size();
    // Reads the longest number at the start and leaves the rest for the test below. "50" leaves
    // nothing and "50px" leaves "px", so both pass; "50 px" leaves " px" and fails, and "px" alone
    // has no number to read.
    const auto [rest, error] = std::from_chars(text.data(), end, number);
    if (error != std::errc())
        return false;
    return rest == end || std::string_view(rest, static_cast<std::size_t>(end - rest)) == "px";
}

// What a 1.4 host's renderer replaces by the default, or leaves out, of an element or action:
// each said once for its type, property and value.
void CheckProperties(const json& value, const std::string& type,
                     std::set<std::string, std::less<>>& reported,
                     const std::function<void(std::string)>& warn) {
    // The limit is for the whole card, not for one element, because the caller passes the same set
    // for each element it visits.
    constexpr std::size_t kMostReported = 20;
    const bool action = type.starts_with("Action.");
    // The size is tested before the insertion, so once 20 keys are held nothing more is stored or
    // said. A key already there fails the insertion and stays silent: ten TextBlocks with the same
    // wrong color give one warning.
    const auto once = [&](const std::string& key, const std::string& text) {
        if (reported.size() < kMostReported && reported.insert(key).second)
            warn(text);
    };
    // A property that is absent or not a text is passed over without a word.
    const auto judge = [&](std::string_view property, std::initializer_list<EnumValue> values) {
        const json* given = Member(value, property);
        if (given == nullptr || !given->is_string())
            return;
        const std::string& text = given->get_ref<const std::string&>();
        const auto known = std::find_if(values.begin(), values.end(), [&](const EnumValue& v) {
            return wknet::AsciiEqualsIgnoringCase(v.name, text);
        });
        const std::string named =
            Article(type) + "'s \"" + std::string(property) + "\" " + Shown(text);
        // The key includes the value, so two different wrong values of one property are both
        // reported. If the newest shown minor is 4, "monospace" (2) passes while "password" (5) is
        // named as too new.
        if (known == values.end())
            once(type + "/" + std::string(property) + "/" + text,
                 named + " is no value Adaptive Cards define; the channel uses the default");
        else if (known->minor > kNewestShownCardMinor)
            once(type + "/" + std::string(property) + "/" + text,
                 named + " came in Adaptive Cards 1." + std::to_string(known->minor) +
                     "; the channel uses the default");
    };
    // The key leaves the value out, since it plays no part here: a "tooltip" is reported once for
    // each action type, however many different texts it has.
    for (const LaterProperty& later : kLaterProperties)
        if ((later.onActions ? action : later.type == type) && Member(value, later.property))
            once(type + "/" + std::string(later.property),
                 Article(type) + "'s \"" + std::string(later.property) +
                     "\" came in Adaptive Cards 1." + std::to_string(later.minor) +
                     "; the channel leaves it out");
    // Actions stop here. The rows below with an empty type list, such as "spacing", are meant for
    // elements and would otherwise be applied to actions too.
    if (action) {
        judge("style", {kActionStyles[0], kActionStyles[1], kActionStyles[2]});
        return;
    }
    // The full table is gone through, with no stop at the first fit, because several rows can
    // apply to one type. An Image is judged for "spacing", "horizontalAlignment", "size" and its
    // own "style".
    for (const EnumProperty& enumerated : kEnumProperties)
        if (enumerated.types.size() == 0 ||
            std::find(enumerated.types.begin(), enumerated.types.end(), type) !=
                enumerated.types.end())
            judge(enumerated.property, enumerated.values);
    // Reading the width as a string cannot throw here, because IsColumnWidth returns false for
    // strings alone.
    if (type == "Column")
        if (const json* width = Member(value, "width"); width != nullptr && !IsColumnWidth(*width))
            once("Column/width/" + width->get<std::string>(),
                 "a Column's \"width\" " + Shown(width->get<std::string>()) +
                     " is neither auto, stretch, a number nor pixels; the channel uses auto");
}

// The card's elements and actions: each type defined, spelled as defined and shown by the
// channel; each link absolute; each "<at>" tag with its mention entity and each entity used.
// What a host or the flow keeps for itself ("msteams", an action's "data") is not the card's.
void CheckCardContent(const json& card, const std::string& cardName,
                      std::vector<Finding>& findings) {
    // Limits the type names, the repeated ids and the mention ids reported, each by its own count,
    // so that a large faulty card does not bury the reader in lines.
    constexpr std::size_t kMostTypesReported = 10;
    // Puts the card's name in front of each text, which tells the cards of a message with several
    // attachments apart.
    const auto add = [&](bool error, std::string text, FlowEffect effect = FlowEffect::None) {
        findings.push_back({error, cardName + ": " + std::move(text), false, effect});
    };
    // State for the walk over the whole card. What can be told at once becomes a finding during
    // the walk; the counts, ids and tags wait until it ends, because a repeat or a missing partner
    // shows only then.
    std::set<std::string, std::less<>> reported;
    std::set<std::string, std::less<>> tags;
    std::size_t unnamedImages = 0;
    std::size_t inputsWithoutId = 0;
    std::set<std::string, std::less<>> ids;
    std::set<std::string, std::less<>> repeatedIds;
    std::set<std::string, std::less<>> reportedProperties;
    // A stack in place of recursion. Beside each value stands the key it was found under, which
    // tells a selectAction from a button. Both the pointer and the key lead into `card`, which
    // must therefore stay unchanged during the walk.
    std::vector<std::pair<const json*, std::string_view>> pending{{&card, {}}};
    while (!pending.empty()) {
        const auto [value, key] = pending.back();
        pending.pop_back();
        // Texts are searched for mention tags wherever they stand, not just in a TextBlock's
        // "text".
        if (value->is_string()) {
            CollectMentions(value->get_ref<const std::string&>(), tags);
            continue;
        }
        if (value->is_object()) {
            const json* type = Member(*value, "type");
            // Stays null for an object without a type or with a type that is no text. Such an
            // object is not judged itself, but its members are still walked.
            const std::string* name =
                type && type->is_string() ? &type->get_ref<const std::string&>() : nullptr;
            if (name != nullptr) {
                const auto known = std::find_if(std::begin(kCardTypes), std::end(kCardTypes),
                                                [&](const CardType& t) { return t.name == *name; });
                const bool unknown = known == std::end(kCardTypes);
                if (unknown || known->minor > kNewestShownCardMinor) {
                    // The renderer, as a host of 1.4, drops an element or action of a type it
                    // does not know, or draws its fallback in its place, and the rest of the
                    // card; what the element holds is never drawn.
                    const json* fallback = Member(*value, "fallback");
                    // A missing fallback and "drop" both end in nothing drawn; the wording below
                    // tells them apart.
                    const bool dropped = fallback == nullptr || *fallback == "drop";
                    const std::string instead =
                        fallback == nullptr ? "; the channel leaves it out and shows the rest"
                        : dropped           ? "; the channel leaves it out, as its fallback says"
                                            : "; the channel shows its fallback in its place";
                    // A few are enough to show the mistake, and keep the work small.
                    if (reported.size() < kMostTypesReported && reported.insert(*name).second) {
                        // A suggestion makes sense for an unknown name only. A known name that is
                        // too new is spelled correctly, and its version is the thing to report.
                        const CardType* nearest = unknown ? Nearest(*name) : nullptr;
                        add(false,
                            nearest
                                ? "`" + *name + "`: did you mean `" + std::string(nearest->name) +
                                      "`? Types are spelled exactly as defined" + instead
                            : unknown
                                ? "`" + *name + "` is no type that Adaptive Cards define" + instead
                                : "`" + *name + "` came in Adaptive Cards 1." +
                                      std::to_string(known->minor) +
                                      "; the channel shows cards up to 1." +
                                      std::to_string(kNewestShownCardMinor) + instead);
                    }
                    // The fallback is drawn in the element's place, so it is checked like any
                    // element, and may itself be unknown and have a fallback. The `continue` below
                    // leaves out the other members, so the ids and mention tags of an undrawn
                    // element do not count.
                    if (fallback != nullptr && fallback->is_object())
                        pending.emplace_back(fallback, "fallback");
                    continue;
                }
                const json* url = Member(*value, "url");
                // Used for Action.OpenUrl and Image, both of which take "an".
                const std::string where =
                    key == "selectAction" ? "a selectAction's url" : "an " + *name + "'s url";
                // An error with the effect Fails, since the flow refuses the whole card for one
                // such link. A missing url, one that is no text and one in the wrong form each get
                // their own words.
                if (*name == "Action.OpenUrl" &&
                    (url == nullptr || !url->is_string() ||
                     !IsOpenableUrl(url->get_ref<const std::string&>())))
                    add(true,
                        where +
                            (url == nullptr ? std::string(" is missing")
                             : url->is_string()
                                 ? " " + Shown(url->get_ref<const std::string&>()) +
                                       " is not an absolute http, https, mailto or tel URL"
                                 : " is not a text") +
                            "; the flow refuses the card",
                        FlowEffect::Fails);
                // The rule is stricter than for links: plain http is refused, while a data: URL
                // with the picture inside is accepted. The card is still shown, so this is a
                // warning without an effect.
                if (*name == "Image" && url != nullptr &&
                    (!url->is_string() ||
                     (!IsAbsoluteUrl(url->get_ref<const std::string&>(), {"https"}) &&
                      !IsDataUrl(url->get_ref<const std::string&>()))))
                    add(false, where + " " +
                                   (url->is_string() ? Shown(url->get_ref<const std::string&>())
                                                     : std::string("(not a text)")) +
                                   " is not an absolute https or data: URL; the channel shows "
                                   "no image");
                CheckProperties(*value, *name, reportedProperties,
                                [&](std::string text) { add(false, std::move(text)); });
                // What the renderer reports of a card it still draws: an input it cannot
                // read, an id used twice, a button that shows no card.
                if (const json* id = Member(*value, "id"); id != nullptr && id->is_string()) {
                    // insert tells whether the id was new. The second set makes an id used five
                    // times one finding, and its size is limited like the reported types.
                    if (!ids.insert(id->get<std::string>()).second &&
                        repeatedIds.size() < kMostTypesReported)
                        repeatedIds.insert(id->get<std::string>());
                } else if (name->starts_with("Input.")) {
                    // Reached when the id is missing and also when it is not a text, such as a
                    // number.
                    ++inputsWithoutId;
                }
                if (*name == "Action.ShowCard" && !Member(*value, "card"))
                    add(false, "an Action.ShowCard has no \"card\": its button shows nothing");
                if (*name == "Image") {
                    const json* alt = Member(*value, "altText");
                    // Adds a truth value, so the count grows by one for an Image whose altText is
                    // missing, not a text or empty.
                    unnamedImages += alt == nullptr || !alt->is_string() ||
                                     alt->get_ref<const std::string&>().empty();
                }
            }
            // Pushed last first, so that the findings come in the order of the document.
            for (auto it = value->end(); it != value->begin();) {
                // Stepping back comes first, because end() is no member that could be read.
                --it;
                // Skipped by key at whatever depth they stand. The entities in "msteams" are read
                // after the walk; walking them here would take each entity's own "<at>" text for a
                // tag in the card, and no unused entity would ever be found.
                if (it.key() != "msteams" && it.key() != "data")
                    pending.emplace_back(&it.value(), it.key());
            }
        } else if (value->is_array()) {
            // Elements take over the key of their array, and are pushed in reverse for the same
            // reason as the members above.
            for (auto it = value->rbegin(); it != value->rend(); ++it)
                pending.emplace_back(&*it, key);
        }
    }

    // One line with the count for the whole card, in place of one line for each input.
    if (inputsWithoutId > 0)
        add(false, (inputsWithoutId == 1 ? std::string("an input has")
                                         : std::to_string(inputsWithoutId) + " inputs have") +
                       " no \"id\": what is typed in it cannot be read");
    // Comes in the sorted order of the set, not in the order of the document.
    for (const std::string& id : repeatedIds)
        add(false, "the id " + Shown(id) +
                       " is used twice: the renderer reports it, and what refers to it finds one");
    if (unnamedImages > 0)
        add(false, (unnamedImages == 1 ? std::string("an Image has")
                                       : std::to_string(unnamedImages) + " Images have") +
                       " no \"altText\": a screen reader says nothing of "
                       "what it shows; give each a short description");
    // Gathers what the card declares, to be compared both ways with the tags that the walk
    // gathered from its texts.
    std::set<std::string, std::less<>> entities;
    const json* msteams = Member(card, "msteams");
    std::set<std::string, std::less<>> reportedIds;
    if (const json* list = msteams ? Member(*msteams, "entities") : nullptr;
        list && list->is_array())
        for (const json& entity : *list) {
            if (const json* text = Member(entity, "text"); text && text->is_string())
                entities.insert(text->get<std::string>());
            const json* mentioned = Member(entity, "mentioned");
            const json* id = mentioned ? Member(*mentioned, "id") : nullptr;
            // An entity without an id is passed over here. The dumped JSON serves as the key, so
            // that an id that is no text can be stored too, and the same id in several entities is
            // reported once.
            if (id != nullptr &&
                (!id->is_string() || !IsMentionId(id->get_ref<const std::string&>())) &&
                reportedIds.size() < kMostTypesReported && reportedIds.insert(id->dump()).second)
                add(false, "the mention id " +
                               (id->is_string() ? Shown(id->get_ref<const std::string&>())
                                                : std::string("(not a text)")) +
                               " is neither a sign-in address nor a user id (a GUID, or "
                               "29:...): the mention notifies no one");
        }
    // The comparison is exact and includes the tags: the text "Hello <at>Ann</at>" needs an entity
    // whose "text" is "<at>Ann</at>", with the same case and blanks.
    for (const std::string& tag : tags)
        if (!entities.contains(tag))
            add(false, Shown(tag) + " has no mention entity in msteams.entities: it shows as "
                                    "plain text and notifies no one");
    for (const std::string& entity : entities)
        if (!tags.contains(entity))
            add(false, "the mention entity for " + Shown(entity) +
                           " matches no \"<at>\" text in the card, so it mentions no one");
}

// An Adaptive Card, in an attachment or bare, as the channel would show it.
void CheckCard(const json& card, const std::string& cardName, std::vector<Finding>& findings) {
    // A missing list is fine here; a list of another kind, such as an object, is what stops the
    // card from being shown.
    for (const char* list : {"body", "actions"})
        if (const json* member = Member(card, list); member != nullptr && !member->is_array())
            findings.push_back(
                {true, cardName + "'s \"" + list + "\" is not an array; the card cannot be shown",
                 false, FlowEffect::NotShown});
    // A list that is no array does not count as empty, because it has been reported just above and
    // would otherwise be named twice.
    const auto empty = [&](const char* list) {
        const json* member = Member(card, list);
        return member == nullptr || (member->is_array() && member->empty());
    };
    if (empty("body") && empty("actions"))
        findings.push_back({false, cardName + " has an empty body and no actions: the channel "
                                              "shows an empty card"});
    // Pairs compare the major number first, so 2.0 is above any 1.x. A card without a version, or
    // with one that is neither text nor number, gives nothing to compare and no finding.
    const json* versionText = Member(card, "version");
    if (const auto version = versionText ? Version(*versionText) : std::nullopt;
        version && *version > std::pair(1, kNewestShownCardMinor))
        findings.push_back({false,
                            cardName + " is version " +
                                (versionText->is_string() ? versionText->get<std::string>()
                                                          : versionText->dump()) +
                                "; above 1." + std::to_string(kNewestShownCardMinor) +
                                " the channel shows \"We're sorry, this card couldn't be "
                                "displayed\"",
                            false, FlowEffect::NotShown});
    // Searches the card at any depth, so a button inside an Action.ShowCard's card is found as
    // well. One finding is added however many there are.
    if (ContainsAction(card, "Action.Submit"))
        findings.push_back({false, cardName + " contains Action.Submit, a button that does "
                                              "nothing in a card posted through a workflow; use "
                                              "Action.OpenUrl"});
    // The channel's host draws this many buttons of a card; the rest are left out.
    if (const json* actions = Member(card, "actions");
        actions != nullptr && actions->is_array() && actions->size() > kMostActionsShown)
        findings.push_back({false, cardName + " has " + std::to_string(actions->size()) +
                                       " actions: the channel draws the first " +
                                       std::to_string(kMostActionsShown) +
                                       " and leaves out the rest"});
    // Runs last, so what concerns the card as a whole stands before what concerns single elements.
    CheckCardContent(card, cardName, findings);
}

// Any other kind of "@type" value, a number for instance, compares unequal and gives false.
bool IsMessageCard(const json& document) {
    const auto it = document.find("@type");
    return it != document.end() && *it == "MessageCard";
}

// The tests go from the most telling mistake to the most general, and those on the envelope return
// at once: a MessageCard also lacks "attachments", but saying so first would hide the real cause.
// Mistakes within one attachment do not end the loop over the others.
void CheckForWorkflow(const json& document, std::vector<Finding>& findings) {
    // What the default flow cannot post: its run fails after the 202, its loop finding no
    // attachments.
    const auto warn = [&](std::string text) {
        // Added as a warning with the effect Fails, which CheckDocument then turns into an error.
        // The last member carries the error the flow would give, which JudgeRun passes on.
        findings.push_back(
            {false, std::move(text), false, FlowEffect::Fails, false, kFlowNoAttachments});
    };
    if (!document.is_object())
        return warn("the document is not a JSON object; the default flow expects "
                    "{\"type\":\"message\",\"attachments\":[...]}");
    if (IsMessageCard(document))
        return warn("a MessageCard is taken by a workflow webhook (202), but the default flow "
                    "then fails on it: it has no \"attachments\"; webhook-send --convert "
                    "converts it to an Adaptive Card in the message envelope");
    // A document with both this type and "attachments" is taken as an envelope and goes on below.
    if (const json* type = Member(document, "type");
        type != nullptr && *type == "AdaptiveCard" && !document.contains("attachments")) {
        warn("the document is a bare Adaptive Card: the default flow expects it inside the "
             "message envelope, {\"type\":\"message\",\"attachments\":[{\"contentType\":\"" +
             std::string(kAdaptiveCardType) + "\",\"content\": CARD}]} (see --sample adaptive)");
        // The missing envelope is reported, and the card itself is still checked, so that its own
        // mistakes show in the same run.
        return CheckCard(document, "the card", findings);
    }
    const auto attachments = document.find("attachments");
    if (attachments == document.end() || !attachments->is_array()) {
        // Said only when "attachments" is absent. If it is there but no array, the more general
        // text below fits better.
        if (document.contains("text") && attachments == document.end())
            return warn("a bare text document is taken (202), but the default flow then fails "
                        "on it; wrap an Adaptive Card in the message envelope (see --sample "
                        "adaptive)");
        if (document.contains("attachment"))
            return warn("there is no \"attachments\" array, but a singular \"attachment\": the "
                        "default flow reads \"attachments\"");
        return warn("there is no \"attachments\" array; the default flow expects "
                    "{\"type\":\"message\",\"attachments\":[...]}");
    }
    // For what is plainly refused. The flow's error text is optional and stays empty where none is
    // given.
    const auto refuse = [&](std::string text, std::string_view flowError = {}) {
        findings.push_back({true, std::move(text), false, FlowEffect::Fails, false, flowError});
    };
    // Stops here because the loop below would run zero times and report nothing.
    if (attachments->empty())
        return refuse("the \"attachments\" array is empty: the default flow has no card to post");
    // Raised before use, so the messages count from 1: the array's element 0 is "attachment 1".
    std::size_t number = 0;
    for (const json& attachment : *attachments) {
        const std::string which = "attachment " + std::to_string(++number);
        const json* type = Member(attachment, "contentType");
        // A media type, compared as media types are: in any case.
        if (type == nullptr || !type->is_string() ||
            !wknet::AsciiEqualsIgnoringCase(type->get_ref<const std::string&>(),
                                            kAdaptiveCardType)) {
            // The value found is quoted as JSON, so a wrong text appears in its quotation marks.
            // Arrays and objects are described and not printed, as they could be long. The content
            // of such an attachment is not checked further.
            findings.push_back({false,
                                which + "'s contentType is " +
                                    (type == nullptr        ? std::string("missing")
                                     : type->is_primitive() ? type->dump()
                                                            : std::string("not a text")) +
                                    ", not \"" + std::string(kAdaptiveCardType) +
                                    "\": the default flow posts Adaptive Cards only",
                                false, FlowEffect::Fails});
            continue;
        }
        // Member finds a JSON null as well, so "contentUrl": null passes. This is a warning
        // without an effect, and the checks of the same attachment go on.
        if (Member(attachment, "contentUrl") == nullptr)
            findings.push_back({false, which + " has no \"contentUrl\": some flows' triggers "
                                               "refuse an attachment without one (400 "
                                               "TriggerInputSchemaMismatch); \"contentUrl\": "
                                               "null is enough"});
        const json* card = Member(attachment, "content");
        // The three causes are told apart because their remedies differ. A card given as a JSON
        // string looks right to its writer, so it gets its own advice. Nothing below can be read
        // without an object, hence the `continue`.
        if (card == nullptr || !card->is_object()) {
            refuse(which +
                       (card == nullptr ? " has no \"content\""
                        : card->is_string()
                            ? "'s content is a JSON string holding the card; give the card "
                              "itself, as an object"
                            : "'s content is not an object") +
                       ": the flow refuses it (\"Property 'type' must be 'AdaptiveCard'\")",
                   kFlowNotACard);
            continue;
        }
        // Does not skip the attachment: the content is an object, so the remaining checks can
        // still run and report everything in one go.
        if (const json* cardType = Member(*card, "type");
            cardType == nullptr || *cardType != "AdaptiveCard")
            refuse(which + "'s content has no \"type\": \"AdaptiveCard\"; the flow refuses it "
                           "(\"Property 'type' must be 'AdaptiveCard'\")",
                   kFlowNotACard);
        CheckCard(*card, which + "'s card", findings);
    }
}

void CheckForLegacy(const json& document, std::vector<Finding>& findings) {
    // Speaks of MessageCards alone; any other document passes without a finding. One of the two
    // members is enough, and its presence is what counts, not its value.
    if (document.is_object() && IsMessageCard(document) && !document.contains("summary") &&
        !document.contains("text"))
        findings.push_back({true, "the MessageCard has neither \"summary\" nor \"text\"; the "
                                  "service refuses it (400 \"Summary or Text is required.\")"});
}

// The leading dot is part of the value: EndsWithDomain needs it, and CheckUrl joins it to
// "ENVIRONMENT" in a message. IsNearMissWorkflowHost takes it off.
constexpr std::string_view kWorkflowHostDomain = ".environment.api.powerplatform.com";

// A workflow trigger's path, ".../workflows/ID/triggers/NAME/paths/invoke", whatever host serves
// it: a stand-in for the service, or a gateway in front of it, takes the same posts.
bool IsWorkflowPath(std::string_view path) {
    // The parts must come in this order, each searched for after the one before. 11 and 10 are the
    // lengths of "/workflows/" and "/triggers/".
    const std::size_t workflows = path.find("/workflows/");
    if (workflows == std::string_view::npos)
        return false;
    const std::size_t triggers = path.find("/triggers/", workflows + 11);
    // Requires an ID of at least one character: in "/workflows//triggers/" the second part starts
    // exactly 11 after the first, and the path is refused.
    // "/workflows/ab/triggers/manual/paths/invoke" passes.
    return triggers != std::string_view::npos && triggers > workflows + 11 &&
           path.find("/paths/invoke", triggers + 10) != std::string_view::npos;
}

ServiceKind KindOf(const UrlParts& parts) {
    // The host and the start of the path must both fit; another page on the same host is not taken
    // for a webhook.
    if ((parts.Host == "outlook.office.com" && parts.Path.starts_with("/webhook/")) ||
        (EndsWithDomain(parts.Host, ".webhook.office.com") &&
         parts.Path.starts_with("/webhookb2/")))
        return ServiceKind::Legacy;
    const bool workflowPath = IsWorkflowPath(parts.Path);
    // Must stand before the Workflow test. The retired URLs have the same path form, and would
    // otherwise count as current workflows.
    if (EndsWithDomain(parts.Host, ".logic.azure.com") &&
        (workflowPath || parts.Path.find("/workflows/") != std::string::npos))
        return ServiceKind::RetiredWorkflow;
    // On the service's own host "/workflows/" in the path is enough, so that a damaged URL is
    // still recognised and its missing parts can be named. On any other host the full trigger path
    // is required.
    if ((EndsWithDomain(parts.Host, kWorkflowHostDomain) &&
         parts.Path.find("/workflows/") != std::string::npos) ||
        workflowPath)
        return ServiceKind::Workflow;
    return ServiceKind::Unknown;
}

bool IsLoopbackHost(std::string_view host) {
    return host == "localhost" || host.ends_with(".localhost") || host == "[::1]" ||
           (host.starts_with("127.") &&
            host.find_first_not_of("0123456789.") == std::string_view::npos);
}

// A host that misspells the service's own host form: its last labels are a few edits from
// "environment.api.powerplatform.com" without being it.
bool IsNearMissWorkflowHost(std::string_view host) {
    constexpr std::size_t kMostEdits = 3;
    const std::string_view domain = kWorkflowHostDomain.substr(1);
    // The domain has 3 dots, and so 4 labels.
    const auto labels = static_cast<std::size_t>(std::count(domain.begin(), domain.end(), '.'));
    // Walks back from the end to the fourth dot and leaves `start` just behind it, so the tail has
    // as many labels as the domain. For "x.enviroment.api.powerplatform.com" the tail is
    // "enviroment.api.powerplatform.com", one edit away. A host with fewer dots is taken whole.
    std::size_t start = host.size();
    for (std::size_t dots = 0; start > 0; --start)
        if (host[start - 1] == '.' && ++dots > labels)
            break;
    const std::string_view tail = host.substr(start);
    const std::size_t edits = EditDistance(tail, domain, kMostEdits);
    // Zero edits means the domain itself, perhaps in another case, which is no misspelling.
    return edits > 0 && edits <= kMostEdits;
}

std::string_view BlankName(char c) {
    // Gives words in place of the character, which would be invisible in a message. Both halves of
    // a line break share one name.
    switch (c) {
    case ' ':
        return "a space";
    case '\t':
        return "a tab";
    case '\r':
    case '\n':
        return "a line break";
    default:
        return "a control character";
    }
}

// Characters that copying from a page, a chat or a document adds to a URL, invisible or nearly
// so, which would otherwise be sent inside its last parameter.
struct PasteArtefact {
    // The bytes to search for, as they stand in the URL. `code` and `name` are for the message.
    std::string_view utf8;
    std::string_view code;
    std::string_view name;
};
// The order of the rows does not decide what is reported, because FirstArtefact compares the
// positions.
constexpr PasteArtefact kPasteArtefacts[] = {
    {"\xC2\xA0", "U+00A0", "a no-break space"},
    {"\xC2\x85", "U+0085", "a next-line control (NEL)"},
    {"\xE2\x80\x8B", "U+200B", "a zero-width space"},
    {"\xE2\x80\x8C", "U+200C", "a zero-width non-joiner"},
    {"\xE2\x80\x8D", "U+200D", "a zero-width joiner"},
    {"\xE2\x81\xA0", "U+2060", "a word joiner"},
    {"\xEF\xBB\xBF", "U+FEFF", "a zero-width no-break space (byte order mark)"},
    {"\xE2\x80\xA8", "U+2028", "a line separator"},
    {"\xE2\x80\xA9", "U+2029", "a paragraph separator"},
    {"\xE2\x80\x9C", "U+201C", "a left double quotation mark"},
    {"\xE2\x80\x9D", "U+201D", "a right double quotation mark"},
};

// The first paste artefact in the URL, and where it stands.
std::optional<std::pair<const PasteArtefact*, std::size_t>> FirstArtefact(std::string_view url) {
    // Each artefact is searched for from the start and the smallest offset wins, so the message
    // names the one a reader meets first.
    std::optional<std::pair<const PasteArtefact*, std::size_t>> first;
    for (const PasteArtefact& artefact : kPasteArtefacts)
        if (const std::size_t at = url.find(artefact.utf8);
            at != std::string_view::npos && (!first || at < first->second))
            first = {&artefact, at};
    return first;
}

// What stops the URL from being used at all, in the words of the mistake that most often
// causes it; nothing when the client can send to it.
std::optional<Finding> Unusable(const wknet::Url& read) {
    // The tests run in a fixed order and the first hit is the whole answer. The later ones build
    // on the earlier: an empty URL has no last character to look at, and blanks at the ends are
    // named as such before the search inside.
    const std::string_view url = read.Text;
    const auto unusable = [](std::string text) { return Finding{true, std::move(text), true}; };
    if (url.empty())
        return unusable("the URL is empty");
    // White space around a URL is the commonest paste mistake; it is named, never trimmed.
    if (wknet::IsBlankOrControl(url.back()))
        return unusable("the URL ends with " + std::string(BlankName(url.back())) +
                        "; was it pasted with one?");
    if (wknet::IsBlankOrControl(url.front()))
        return unusable("the URL starts with " + std::string(BlankName(url.front())) +
                        "; was it pasted with one?");
    // Both ends have passed by now, so what is found here stands inside.
    if (const auto inside = std::find_if(url.begin(), url.end(), wknet::IsBlankOrControl);
        inside != url.end())
        return unusable("the URL has " + std::string(BlankName(*inside)) +
                        " inside; a URL has none");
    if (const auto artefact = FirstArtefact(url)) {
        const auto& [what, at] = *artefact;
        const std::string where = at == 0                                ? "starts with"
                                  : at + what->utf8.size() == url.size() ? "ends with"
                                                                         : "has";
        return unusable("the URL " + where + " " + std::string(what->code) + " (" +
                        std::string(what->name) + ")" + (where == "has" ? " inside" : "") +
                        ", which pasting adds and no URL holds; remove it");
    }
    // Comes last, since the reader's own reason is less helpful than the named paste mistakes
    // above.
    if (!read.Target) {
        std::string reason = read.Failure;
        // The message has its own opening words, so the same statement at the front of the reason
        // is cut off.
        if (constexpr std::string_view kPrefix = "Invalid URL: "; reason.starts_with(kPrefix))
            reason.erase(0, kPrefix.size());
        return unusable("the URL cannot be used: " + reason);
    }
    return std::nullopt;
}

} // namespace

bool IsAbsoluteUrl(std::string_view url, std::initializer_list<std::string_view> schemes) {
    // Refused before the URL is read, so the answer for blanks does not depend on how the reader
    // treats them.
    if (wknet::HasBlankOrControl(url))
        return false;
    // A URL that cannot be read is an ordinary "no" here, so HttpError ends in false; exceptions
    // of other types pass through. The scheme must equal one of `schemes` exactly as UrlParts
    // gives it.
    try {
        const UrlParts parts = UrlParts::Read(url);
        return !parts.Host.empty() &&
               std::find(schemes.begin(), schemes.end(), parts.Scheme) != schemes.end();
    } catch (const wknet::HttpError&) {
        return false;
    }
}

bool IsDataUrl(std::string_view url) {
    // Something must follow "data:", and a comma must be there, which separates the media type
    // from the data. Neither of the two is judged further.
    return url.size() > 5 && wknet::AsciiEqualsIgnoringCase(url.substr(0, 5), "data:") &&
           url.find(',') != std::string_view::npos && !wknet::HasBlankOrControl(url);
}

bool UrlHasParameter(const wknet::Url& url, std::string_view name) {
    // A URL without parts has no parameters, so the answer is false and not an error.
    return url.Parts && HasQueryParameter(*url.Parts, name);
}

ServiceKind KindOf(const wknet::Url& url) {
    // Hands over to the overload for UrlParts above; a URL without parts cannot be sorted and is
    // Unknown.
    return url.Parts ? KindOf(*url.Parts) : ServiceKind::Unknown;
}

void CollectMentions(std::string_view text, std::set<std::string, std::less<>>& tags) {
    constexpr std::string_view kOpen = "<at>", kClose = "</at>";
    for (std::size_t at = text.find(kOpen); at != std::string_view::npos;) {
        // Without a close from here on, no later "<at>" can have one either, so the search ends.
        const std::size_t close = text.find(kClose, at + kOpen.size());
        if (close == std::string_view::npos)
            return;
        // A second "<at>" before the close starts the tag that the close ends.
        const std::size_t inner = text.rfind(kOpen, close - 1);
        // In "<at>a <at>Bo</at>" the close is at 12 and the last open before it at 6, so the tag
        // is "<at>Bo</at>". The search backwards finds at least the open at `at`. The tag is
        // stored with its marks, as the entities are written, and a repeated one is kept once.
        tags.emplace(text.substr(inner, close + kClose.size() - inner));
        at = text.find(kOpen, close + kClose.size());
    }
}

std::vector<Finding> CheckUrl(const wknet::Url& url) {
    // An unusable URL gives this one finding and nothing else, since the checks below would judge
    // a text that cannot be sent to.
    if (auto unusable = Unusable(url))
        return {std::move(*unusable)};
    std::vector<Finding> findings;
    const auto& parts = url.Parts;
    // Without parts there is no scheme, host or query to judge, so the list stays empty.
    if (!parts)
        return findings;
    if (parts->Scheme == "http")
        findings.push_back({false, "the URL is plain http: the webhook URL, which is a "
                                   "credential, and the message travel unencrypted"});
    const ServiceKind kind = KindOf(*parts);
    if (kind == ServiceKind::Workflow && !EndsWithDomain(parts->Host, kWorkflowHostDomain) &&
        !IsLoopbackHost(parts->Host) && IsNearMissWorkflowHost(parts->Host))
        findings.push_back({false, "the host \"" + parts->Host +
                                       "\" looks like a misspelling of the service's, "
                                       "ENVIRONMENT" +
                                       std::string(kWorkflowHostDomain) +
                                       "; copy the URL again from the flow's trigger"});
    switch (kind) {
    case ServiceKind::Legacy:
        findings.push_back({true, "this is a legacy incoming-webhook URL: these were retired in "
                                  "2026 (the last announced extension ran to the end of April "
                                  "2026); create a workflow webhook instead"});
        break;
    case ServiceKind::RetiredWorkflow:
        findings.push_back({true, "workflow URLs on logic.azure.com stopped working on "
                                  "30 November 2025; copy the workflow's current URL"});
        break;
    case ServiceKind::Workflow:
        // The two parameters are tested separately, so a URL cut off after its path is told of
        // both.
        if (!HasQueryParameter(*parts, "api-version"))
            findings.push_back({true, "the workflow URL has no \"api-version\" parameter, and the "
                                      "service refuses it without one (400 "
                                      "MissingApiVersionParameter); copy the URL again from the "
                                      "flow's trigger"});
        if (!HasQueryParameter(*parts, "sig"))
            findings.push_back({true, "the workflow URL has no \"sig\" parameter: only callers "
                                      "signed in to the tenant may use it"});
        break;
    case ServiceKind::Unknown:
        break;
    }
    // Tested for each kind, Unknown included, as it depends on the query alone.
    if (parts->Query.find("&amp;") != std::string::npos)
        findings.push_back({true, "the query holds \"&amp;\": the URL looks pasted from an HTML "
                                  "page, and the service expects \"&\" there (its signature will "
                                  "not match); replace each \"&amp;\" by \"&\""});
    return findings;
}

// An empty result means that the document is JSON; callers test for that and not for a flag.
std::string JsonSyntaxError(std::string_view document) {
    // The parser takes a NUL for the end of its input and would judge only what stands before.
    if (const std::size_t nul = document.find('\0'); nul != std::string_view::npos)
        return "a NUL byte at offset " + std::to_string(nul) + ", which JSON never holds";
    // Settles the usual case without an exception. The second parse below is there for its error
    // text.
    if (json::accept(document))
        return {};
    try {
        [[maybe_unused]] const json parsed = json::parse(document);
        return {};
    } catch (const json::exception& e) {
        // The library's text names the line and column: "[json.exception.parse_error.101] parse
        // error at line 1, column 5: ..."; a number too large to hold is an out_of_range error.
        std::string reason = e.what();
        // Cuts the library's bracketed name off the front. "parse error" with a space does not
        // match the "parse_error" inside the brackets, so the text starts at the readable part.
        // Errors without those words are cut behind the closing bracket.
        if (const std::size_t at = reason.find("parse error"); at != std::string::npos)
            reason.erase(0, at);
        else if (const std::size_t end = reason.find("] "); end != std::string::npos)
            reason.erase(0, end + 2);
        return reason;
    }
}

std::vector<Finding> CheckDocument(std::string_view document, ServiceKind kind) {
    std::vector<Finding> findings;
    // The two size findings exclude each other: above the limit is certain refusal, just below it
    // is a risk. Neither stops the checks that follow, so a document that is too large is still
    // judged for its content.
    if (document.size() > kMaxMessageBytes)
        findings.push_back({true,
                            "the document is " + std::to_string(document.size()) +
                                " bytes as UTF-8; the service takes at most " +
                                std::to_string(kMaxMessageBytes) + " (28 KB)",
                            false, FlowEffect::Fails});
    else if (document.size() >= kWrappedMessageRisk)
        findings.push_back({false, "the document is " + std::to_string(document.size()) +
                                       " bytes as UTF-8; the service counts the message after "
                                       "its own wrapping, which adds several KB, against its "
                                       "limit of " +
                                       std::to_string(kMaxMessageBytes) +
                                       " bytes, and may refuse it"});
    // Nothing below can work on a text that does not parse. This test also guards the parse that
    // follows, which would throw on such a document.
    if (const std::string error = JsonSyntaxError(document); !error.empty()) {
        findings.push_back({true, "the document is not JSON: " + error});
        return findings;
    }
    // Every walk below keeps its own stack: however deep the document, it is checked whole.
    const json parsed = json::parse(document);
    // A retired workflow took the same envelope, so it gets the same checks. For an Unknown
    // service, size and syntax are all that is judged.
    if (kind == ServiceKind::Workflow || kind == ServiceKind::RetiredWorkflow)
        CheckForWorkflow(parsed, findings);
    else if (kind == ServiceKind::Legacy)
        CheckForLegacy(parsed, findings);
    // One level for the checks, the send and the sink alike: what the flow fails on, or the
    // channel cannot show, is an error as much as what the service refuses.
    for (Finding& finding : findings)
        finding.error = finding.error || finding.effect != FlowEffect::None;
    return findings;
}

std::string_view VerdictName(Verdict verdict) {
    // Indexed by the enumerator's number, so the names must keep the order and count of Verdict. A
    // new enumerator needs its name here, or the index runs past the array.
    constexpr std::string_view kNames[] = {"none", "posted", "not_displayed", "failed"};
    return kNames[static_cast<std::size_t>(verdict)];
}

Run JudgeRun(std::string_view document) {
    // Judges the document as a workflow would, whatever service it was written for.
    const std::vector<Finding> findings = CheckDocument(document, ServiceKind::Workflow);
    // Two passes, because the graver effect wins over the earlier place. If the first finding is
    // NotShown and the second Fails, the verdict is Failed with the second one's text, since a run
    // that fails has posted nothing to show.
    for (const FlowEffect effect : {FlowEffect::Fails, FlowEffect::NotShown})
        for (const Finding& finding : findings)
            if (finding.effect == effect)
                return {effect == FlowEffect::Fails ? Verdict::Failed : Verdict::NotDisplayed,
                        finding.text, std::string(finding.flowError)};
    // Posted, and drawn otherwise than written where a check warns: the first warning says how.
    const auto warning =
        std::find_if(findings.begin(), findings.end(), [](const Finding& f) { return !f.error; });
    // CheckDocument has already made an error of each finding with an effect, so what is not an
    // error here is a plain warning. The text is empty when there is none.
    return {Verdict::Posted, warning == findings.end() ? std::string() : warning->text};
}

// Only an HTTP proxy named as a URL that libcurl reads as it is written: anything else would be
// read by libcurl in ways of its own (a missing port becomes 1080, a space ends the URL).
void CheckProxy(std::string_view proxy) {
    // Does not return: it throws each time. The code after each call counts on that and needs no
    // `return`.
    const auto refuse = [](std::string_view why) {
        throw UsageError{"the proxy URL " + std::string(why) +
                         "; write it as http://[user:password@]host:port"};
    };
    if (wknet::HasBlankOrControl(proxy))
        refuse("has a space or a control character; percent-encode it (a space as %20)");
    // A text without "://" is treated as starting with the authority. The user name and password
    // are then still checked here, and the missing scheme is left to the tests further down.
    const std::size_t start = proxy.find("://");
    const std::string_view authority =
        std::string_view(proxy).substr(start == std::string::npos ? 0 : start + 3);
    // Ends at the first "/", "?" or "#", so an "@" in a path or query is not counted as part of
    // the user or password.
    const std::string_view hostPart = authority.substr(0, authority.find_first_of("/?#"));
    // With two of them it is unclear where the password ends and the host begins.
    if (std::count(hostPart.begin(), hostPart.end(), '@') > 1)
        refuse("has more than one @; write @ in the user or password as %40");
    // libcurl would send a "%zz" of the user or password as it stands, and the proxy refuse it.
    const std::string_view userInfo =
        hostPart.substr(0, hostPart.rfind('@') == std::string_view::npos ? 0 : hostPart.rfind('@'));
    // Each "%" must have two hexadecimal digits after it, still within the user or password. "%40"
    // passes; "50%" has too few characters left and "%zz" has the wrong ones. Without an "@" the
    // text is empty and the loop does not run.
    for (std::size_t i = userInfo.find('%'); i != std::string_view::npos;
         i = userInfo.find('%', i + 1))
        if (i + 2 >= userInfo.size() || wknet::HexValue(userInfo[i + 1]) < 0 ||
            wknet::HexValue(userInfo[i + 2]) < 0)
            refuse("has a % in the user or password that starts no escape; write % as %25");
    // Declared outside the `try`, because the tests below read it. They are reached only after a
    // successful read, as the handler ends in refuse, which throws.
    wknet::UrlParts parts;
    try {
        parts = wknet::UrlParts::Read(std::string(proxy));
    } catch (const wknet::HttpError&) {
        refuse("cannot be read as a URL");
    }
    // A single "/" after the port is accepted, since it names no path of its own.
    if (parts.Scheme != "http" || parts.Host.empty() ||
        !(parts.Path.empty() || parts.Path == "/") || !parts.Query.empty())
        refuse("must be an http:// URL naming a host and a port, and nothing more");
    // Tested after the form as a whole, so this advice goes to a URL that lacks nothing else.
    if (parts.Port.empty())
        refuse("names no port (libcurl would take 1080)");
    if (parts.Port == "0")
        refuse("names port 0, which cannot be connected to");
}

} // namespace wkcards
