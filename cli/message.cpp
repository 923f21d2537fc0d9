/*
 * Turns what the command line asks for into the bytes to post, and stops with UsageError on input
 * that cannot be used. WithTextInput comes first, because BuildMessage takes a text of "-"
 * literally. BuildMessage then takes one of two paths, a card file (read, filled, perhaps
 * converted) or the compose options, and gathers lesser problems as findings in the Message.
 * RefuseSecrets comes last, as it searches the finished document and the variables' values that
 * BuildMessage stored.
 */
#include "message.h"

#include "classMSTeam.h"
#include "convert.h"
#include "json_reader.h"
#include "redact.h"
#include "text_codec.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace wksend {
using wkcards::BuildCard;
using wkcards::CardRequest;
using wkcards::FillTemplate;
using wkcards::kMaxMessageBytes;
using wkcards::Placeholders;
using wkcards::ReadVariables;
using wkcards::ServiceKind;
using wkcards::UsageError;
using wkgate::Redactor;

namespace {

using wknet::TextCodec;

// Stands in when no text was given and no other option asks for a card.
constexpr std::string_view kTestMessage = "Meine Nachricht";

// Reads up to one byte past the bound, so that a larger input is told from one that fits.
template <typename ReadSome> std::string ReadBounded(ReadSome readSome, const std::string& what) {
    std::string bytes;
    char chunk[65536];
    for (;;) {
        // Zero ends the loop both at the end of the input and on a read error, so each caller has
        // to ask its stream afterwards which of the two it was.
        const std::size_t got = readSome(chunk, sizeof chunk);
        if (got == 0)
            break;
        bytes.append(chunk, got);
        // Tested after each chunk, so memory stays within the bound plus one chunk. With full
        // chunks, 1,048,576 bytes are 16 chunks and pass; one byte more arrives in the 17th and
        // throws.
        if (bytes.size() > kLargestCardFile)
            throw UsageError{what + " is larger than " + std::to_string(kLargestCardFile / 1024) +
                             " KiB, which no message comes near (the service takes at most " +
                             std::to_string(kMaxMessageBytes) + " bytes); nothing was sent"};
    }
    return bytes;
}

std::string ReadStandardInput(const std::string& what) {
    // Clears an end-of-file or error mark left by an earlier read, so that ferror below speaks of
    // this read alone.
    std::clearerr(stdin);
    std::string bytes = ReadBounded(
        [](char* chunk, std::size_t size) { return std::fread(chunk, 1, size, stdin); }, what);
    // Closed (or never given): an empty card would be posted for a document nobody wrote.
    if (std::ferror(stdin))
        throw UsageError{"cannot read " + what +
                         ": it is closed or cannot be read; nothing was "
                         "sent"};
    return bytes;
}

std::string ReadFile(const std::string& file, const std::string& what) {
    namespace fs = std::filesystem;
    // By its wide name on Windows, so that any letter in it survives.
    const fs::path path(std::u8string(file.begin(), file.end()));
    // With an error_code, status reports a failure here instead of throwing filesystem_error,
    // which is no UsageError. The value is kept as the last source for the message below.
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found)
        throw UsageError{"cannot read " + what + ": there is no such file"};
    if (status.type() == fs::file_type::directory)
        throw UsageError{"cannot read " + what + ": it is a folder"};
    // The stream does not say why an open failed, so errno is asked; zeroed first, it cannot pass
    // on the reason of some earlier call.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Saved at once, since building the message may itself change errno.
        const int reason = errno;
        throw UsageError{"cannot read " + what +
                         (reason == EACCES ? std::string(": permission denied")
                          : reason != 0    ? ": " + std::generic_category().message(reason)
                          : error          ? ": " + error.message()
                                           : std::string())};
    }
    std::string bytes = ReadBounded(
        [&](char* chunk, std::size_t size) {
            // A short last read sets failbit, yet gcount still gives the bytes that arrived; the
            // next read then extracts nothing and ends the loop. A file of 70,000 bytes comes as
            // 65,536, 4,464 and 0.
            in.read(chunk, static_cast<std::streamsize>(size));
            return static_cast<std::size_t>(in.gcount());
        },
        what);
    // Asks bad(), not fail(): reaching the end of the file sets failbit too, so fail() would
    // reject files that were read whole.
    if (in.bad())
        throw UsageError{"cannot read " + what};
    return bytes;
}

// How deep the brackets outside strings nest: one pass, no parse tree.
std::size_t BracketDepth(std::string_view document) {
    // {"a":["]"]} gives 2: the brace, then the bracket, while the "]" inside the string is not
    // counted. The kinds of brackets are not matched with each other, as this only measures depth
    // and does not validate.
    std::size_t depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < document.size(); ++i) {
        const char c = document[i];
        if (inString) {
            // Skips the character after a backslash, so that an escaped quote does not end the
            // string and let its later brackets count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth > 0 test above keeps a stray closing bracket from wrapping the unsigned
            // count round to a huge depth.
            --depth;
        }
    }
    return deepest;
}

// The card file as the messages name it.
std::string CardName(const std::string& file) {
    return file == "-" ? std::string("the card on standard input")
                       : "the card file \"" + file + "\"";
}

std::string ReadDocument(const std::string& file) {
    const std::string what = CardName(file);
    std::string bytes = file == "-" ? ReadStandardInput(what) : ReadFile(file, what);
    if (!TextCodec::IsUtf8(bytes))
        throw UsageError{what + " is not valid UTF-8; nothing was sent"};
    // Measured on the raw bytes before the template filling or the conversion gets them. A depth
    // of exactly 1000 still passes.
    if (BracketDepth(bytes) > kDeepestCardFile)
        throw UsageError{what + " is nested more than " + std::to_string(kDeepestCardFile) +
                         " levels deep, which no card comes near; nothing was sent"};
    return bytes;
}

bool IsWorkflow(ServiceKind kind) {
    return kind == ServiceKind::Workflow || kind == ServiceKind::RetiredWorkflow;
}

// Every text and key of a JSON document, decoded: a secret written with escapes of any kind.
class DecodedTexts final : public JsonReader {
public:
    explicit DecodedTexts(const Redactor& secrets)
        : FSecrets(secrets) {}
    bool found = false;

    bool string(string_t& value) override { return Look(value); }
    bool key(string_t& name) override { return Look(name); }

private:
    bool Look(const std::string& text) {
        // Once a secret is found the flag stays set, and the false returned below makes the parser
        // stop there.
        found = found || FSecrets.Holds(text);
        return !found;
    }
    const Redactor& FSecrets;
};

bool HoldsSecret(const Redactor& secrets, std::string_view text) {
    if (secrets.Holds(text))
        return true;
    DecodedTexts texts(secrets);
    // The result is not used: it is false after a hit as well as after a syntax error, so only
    // found tells them apart.
    nlohmann::json::sax_parse(text, &texts, nlohmann::json::input_format_t::json, false);
    return texts.found;
}

// The card file's MessageCard, filled, becomes the document to post; what the conversion leaves
// out is said as notes.
void Convert(Message& message, const std::string& file) {
    // Works on message.document as it is by now, with the template already filled. An empty result
    // means the document is no MessageCard.
    auto conversion = wkcards::ConvertMessageCard(message.document);
    if (!conversion)
        throw UsageError{CardName(file) +
                         " is not a MessageCard (a JSON object with \"@type\": \"MessageCard\"), "
                         "which is all --convert converts; nothing was sent"};
    message.format = Format::Converted;
    message.document = std::move(conversion->document);
    for (std::string& note : conversion->notes)
        message.findings.push_back(
            {false, std::move(note), false, wkcards::FlowEffect::None, true});
}

} // namespace

namespace {

// By Format's order: the name --json gives, and the words -v and --dry-run use.
constexpr std::pair<std::string_view, std::string_view> kFormats[] = {
    {"file", "the card file as it is"},
    {"card", "an Adaptive Card in the message envelope"},
    {"text", "a text message, {\"text\": ...}"},
    {"converted", "the MessageCard converted to an Adaptive Card in the message envelope"},
};

} // namespace

std::string_view FormatName(Format format) {
    // The enum's value is the index: Format::Text is 2 and gives "text". A new Format needs its
    // row at the same position, or this reads the wrong row or past the table.
    return kFormats[static_cast<std::size_t>(format)].first;
}

std::string FormatText(Format format) {
    return std::string(kFormats[static_cast<std::size_t>(format)].second);
}

MessageRequest WithTextInput(MessageRequest request) {
    std::optional<std::string>& text = request.compose.text;
    if (text && *text == "-") {
        text = ReadStandardInput("the text on standard input");
        // "Hi\r\n\r\n" becomes "Hi"; line breaks within the text stay. Input of nothing but line
        // breaks leaves an empty text, not an absent one, so BuildMessage warns of it and does not
        // put the test message in its place.
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
            text->pop_back();
    }
    return request;
}

Message BuildMessage(const MessageRequest& request, ServiceKind kind,
                     const VariableLookup& environment) {
    Message message;
    const CardRequest& compose = request.compose;
    // For what is odd but can be posted: it adds a finding and the building goes on, where a
    // UsageError would end it.
    const auto warn = [&](std::string text) {
        message.findings.push_back({false, std::move(text)});
    };
    // With a card, the document comes from the file alone: neither the compose options nor the
    // service kind change it.
    if (request.card) {
        message.format = Format::File;
        message.document = ReadDocument(*request.card);
        message.variables = ReadVariables(request.variables, environment);
        for (const auto& [name, value] : message.variables)
            if (value.empty())
                warn("--var " + name + " is empty: its placeholders become empty text");
        if (!request.variables.empty()) {
            std::vector<std::string> unused;
            message.document = FillTemplate(message.document, message.variables, unused);
            for (const std::string& name : unused)
                warn("--var " + name + " matches no {{" + name + "}} in the card");
        } else if (const auto names = Placeholders(message.document); !names.empty()) {
            // Without any --var the card is taken as it stands; a template's placeholders would
            // then reach the channel as they are typed.
            std::string list;
            // The names a and b give "{{a}}, {{b}}".
            for (const std::string& name : names)
                list += (list.empty() ? "{{" : ", {{") + name + "}}";
            warn("the card holds " + list +
                 " and no --var was given: it is posted with the braces as they stand; give "
                 "each with --var NAME=VALUE");
        }
        // After the filling, so that the values put in for placeholders are converted along with
        // the rest.
        if (request.convert)
            Convert(message, *request.card);
        return message;
    }
    if (compose.title && compose.title->empty())
        warn("--title is empty: the card shows an empty heading");
    if (compose.text && compose.text->empty())
        warn("--text is empty: the message has no text");
    if (compose.AsksForCard() || (compose.text && IsWorkflow(kind))) {
        // A workflow's default flow takes a bare text (202) and then fails on it.
        message.format = Format::Card;
        message.document = BuildCard(compose);
    } else {
        // value_or replaces only an absent text; an empty one that was given stays empty. The
        // format keeps its default, Format::Text.
        const std::string text = compose.text.value_or(std::string(kTestMessage));
        if (!TextCodec::IsUtf8(text))
            throw UsageError{"the text is not valid UTF-8; nothing was sent"};
        message.document = TwkMSTeam::MessageDocument(text);
    }
    return message;
}

void RefuseSecrets(const Redactor& secrets, const MessageRequest& request, const Message& message) {
    if (secrets.Empty())
        return;
    // Names the place and not the value, so that the error does not print the secret itself. It
    // throws, so the first hit ends the search.
    const auto refuse = [](const std::string& where) {
        throw UsageError{where +
                         " holds a secret of the webhook URL or the proxy, which would be posted "
                         "to everyone in the channel; nothing was sent"};
    };
    // The options are searched one by one before the document, so that the error can name the
    // option to change and not just the message as a whole.
    const CardRequest& compose = request.compose;
    const std::pair<const char*, const std::optional<std::string>*> single[] = {
        {"--title", &compose.title},
        {"--text", &compose.text},
        {"--image", &compose.image},
        {"--image-alt", &compose.imageAlt}};
    // The first star reaches the optional, and tests that it was given; the second reaches its
    // text.
    for (const auto& [name, value] : single)
        if (*value && secrets.Holds(**value))
            refuse(name);
    const std::pair<const char*, const std::vector<std::string>*> repeated[] = {
        {"--fact", &compose.facts}, {"--link", &compose.links}, {"--mention", &compose.mentions}};
    for (const auto& [name, values] : repeated)
        for (const std::string& value : *values)
            if (secrets.Holds(value))
                refuse(name);
    // These are the values as ReadVariables returned them; without a card the map is empty.
    for (const auto& [name, value] : message.variables)
        if (secrets.Holds(value))
            refuse("--var " + name);
    // Last, the bytes to be posted: this finds a secret that stands in the card file itself, or
    // one that appears only once the parts are joined.
    if (HoldsSecret(secrets, message.document))
        refuse(request.card ? std::string("the card") : std::string("the message"));
}

} // namespace wksend
