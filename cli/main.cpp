// webhook-send's command line: the options, and the dispatch to one function per mode. Every
// mode returns how the run ends, and Finish prints it once through the printer's one gate.

#include "webhook_send.h"

#include "checks.h"
#include "compose.h"
#include "printer.h"
#include "redact.h"
#include "run.h"

// GCC 12 sees a possible null dereference where CLI11's split() appends an empty string to an
// empty vector, a false alarm of the vector's reallocation path, whenever it inlines it here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <optional>
#include <variant>

namespace wksend {
using wkcards::CardRequest;
using wkcards::UsageError;
using wkgate::Printer;
using wkgate::Redactor;
using wkgate::Stream;

namespace {

constexpr const char* kVersion = "webhook-send 1.0.0.0";

// What to post: a text, a card file with its variables, or a sample to print.
void AddMessageOptions(CLI::App& app, CLI::Option_group& modes, Options& options) {
    CardRequest& compose = options.message.compose;
    constexpr const char* kMessage = "The message";
    app.add_option("--text", compose.text,
                   "The message's text: a card's body text where a card is built (for a "
                   "workflow URL, or with the card options), else posted as {\"text\": ...} as "
                   "\"Send Message\" does; - reads it from standard input (at most 1 MiB, its "
                   "last line breaks dropped)")
        ->group(kMessage);
    auto* cardOption = app.add_option("--card", options.message.card,
                                      "Post this file's text unchanged; - for standard input")
                           ->type_name("FILE")
                           ->group(kMessage);
    cardOption->excludes("--text");
    app.add_flag("--convert", options.message.convert,
                 "The card is a MessageCard (the legacy connectors' format): convert it to an "
                 "Adaptive Card 1.4 in the message envelope, and say on standard error what it "
                 "leaves out (buttons that call HTTP endpoints); every mode then works on the "
                 "converted card")
        ->needs(cardOption)
        ->group(kMessage);
    app.add_option("--var", options.message.variables,
                   "Repeatable: fill {{NAME}} in the card's JSON strings, escaped; "
                   "NAME alone takes the environment variable NAME")
        ->needs(cardOption)
        ->allow_extra_args(false)
        ->type_name("NAME[=VALUE]")
        ->group(kMessage);
    modes.add_option("--sample", options.sample, "Print a built-in document and exit")
        ->check(CLI::IsMember({"messagecard", "adaptive", "notification"}));
}

// The card built from options, which a card file excludes.
void AddCardOptions(CLI::App& app, CardRequest& compose) {
    constexpr const char* kCard = "The card (an Adaptive Card in the workflow envelope)";
    auto* titleOption =
        app.add_option("--title", compose.title, "A heading: large, bold")->group(kCard);
    const std::vector<CLI::Option*> builders = {
        titleOption,
        app.add_option("--fact", compose.facts, "Repeatable: a row of facts")
            ->allow_extra_args(false)
            ->type_name("NAME=VALUE")
            ->group(kCard),
        app.add_option("--link", compose.links,
                       "Repeatable: a button titled TEXT that opens an http(s) URL")
            ->allow_extra_args(false)
            ->type_name("TEXT=URL")
            ->group(kCard),
        app.add_option("--mention", compose.mentions,
                       "Repeatable: mention a person (ID: sign-in address or user id); "
                       "<at>NAME</at> is added to the text unless it is there")
            ->allow_extra_args(false)
            ->type_name("NAME=ID")
            ->group(kCard),
        app.add_option("--image", compose.image,
                       "An image under the heading: an https:// or data: URL")
            ->type_name("URL")
            ->group(kCard),
        app.add_option("--image-alt", compose.imageAlt,
                       "What the image shows, for a screen reader (default: the --title)")
            ->needs("--image")
            ->group(kCard),
        app.add_option("--style", compose.style, "The heading's colour")
            ->check(CLI::IsMember({"good", "warning", "attention", "accent"}))
            ->needs(titleOption)
            ->group(kCard),
    };
    for (CLI::Option* builder : builders)
        builder->excludes("--card");
}

void AddSendingOptions(CLI::App& app, CLI::Option_group& modes, Options& options) {
    constexpr const char* kSending = "Sending";
    modes.add_flag("--dry-run", options.dryRun,
                   "Build and check the document, print the exact bytes a send would post, and "
                   "send nothing; no URL needed (checked as for a workflow without one)");
    modes.add_flag("--check", options.check,
                   "Check the URL and the document, print what was found, send nothing; exit 1 "
                   "when the service would refuse the post");
    modes.add_flag("--reach", options.reach,
                   "Connect and complete the TLS handshake as a send would, say how each step "
                   "went, and close without posting anything");
    modes
        .add_option("--preview", options.preview,
                    "Write FILE, one HTML page that draws the document as the channel would "
                    "(light and dark) with what a workflow's default flow would do with it; "
                    "it loads nothing from elsewhere. No URL needed; sends nothing")
        ->type_name("FILE");
    auto* strictOption =
        app.add_flag("--strict", options.strict, "Send nothing when a check finds anything")
            ->group(kSending);
    app.add_flag("--force", options.force,
                 "Post even when a check finds an error (the service would refuse the post, the "
                 "default flow fail on it after its 202, or the channel not show it): for a flow "
                 "of your own that takes such a document; without it such a post is not sent, "
                 "exit 1. A secret of the URL in the message is refused all the same")
        ->excludes(strictOption)
        ->excludes(modes.get_option("--check"))
        ->excludes(modes.get_option("--reach"))
        ->excludes(modes.get_option("--sample"))
        ->group(kSending);
    auto* retryOption =
        app.add_option("--retry", options.retries,
                       "Try again, up to N times, where the post cannot have been taken: after a "
                       "429 or 503, or a failure before the request went out; waits what "
                       "Retry-After asks, else 1 s doubling to 60 s, plus up to a quarter at "
                       "random")
            ->check(CLI::Range(0u, 100u))
            ->type_name("N")
            ->group(kSending);
    app.add_flag("--retry-may-duplicate", options.retryServerErrors,
                 "With --retry, also try again after a 500, 502 or 504: the service or its "
                 "gateway had the post, so the message may then arrive twice")
        ->needs(retryOption)
        ->group(kSending);
    app.add_option("--timeout", options.timeout,
                   "Give up on an exchange after this many seconds (default 150; the connection "
                   "gets at most 30)")
        ->check(CLI::Range(0.001, 86400.0))
        // A range lets NaN through: it compares as neither smaller nor larger.
        ->check(CLI::Validator(
            [](const std::string& text) {
                double value = 0;
                const auto [end, error] =
                    std::from_chars(text.data(), text.data() + text.size(), value);
                return error == std::errc() && std::isfinite(value)
                           ? std::string()
                           : "the timeout must be a number of seconds, not " + text;
            },
            "", "FINITE"))
        ->group(kSending);
    app.add_option("--proxy", options.proxy,
                   "Send through this HTTP proxy, http://[user:password@]host:port (CONNECT; the "
                   "certificate is still checked end to end); no proxy settings are read "
                   "otherwise")
        ->group(kSending);
}

void AddOutputOptions(CLI::App& app, Options& options) {
    constexpr const char* kOutput = "Output";
    app.add_flag("--json", options.json,
                 "Print the outcome as one JSON object on standard output, for scripts")
        ->group(kOutput);
    app.add_flag("-q,--quiet", options.quiet, "Leave out warnings and hints")->group(kOutput);
    app.add_flag("-v,--verbose", options.verbose,
                 "Show the request and the answer on standard error, secrets hidden")
        ->group(kOutput);
}

// --json given, before the arguments are parsed: a parse error is reported as the one object too.
// "--json=..." asks for it as well, though the parse refuses it.
bool WantsJson(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--")
            break;
        if (argument == "--json" || argument.starts_with("--json="))
            return true;
    }
    return false;
}

// Whether an argument may be a webhook URL, whose path's long identifiers are secrets too: it
// names a scheme, or starts with a host ("host.example/...") rather than a file's path.
bool MayBeWebhookUrl(std::string_view argument) {
    const std::size_t colon = argument.find(':');
    const std::string_view scheme = argument.substr(0, colon);
    if (colon != std::string_view::npos && !scheme.empty() &&
        scheme.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") ==
            std::string_view::npos)
        return true;
    const std::string_view host = argument.substr(0, argument.find('/'));
    return host.size() < argument.size() && !host.empty() && host.front() != '.' &&
           host.find('.') != std::string_view::npos && host.find('=') == std::string_view::npos;
}

// The options whose values are the message's content, which the user chose to post: no secret
// of theirs is the webhook's or the proxy's, and they are shown as typed. (A card's file name is
// scanned like the rest: a URL given there by mistake keeps its secrets hidden.)
constexpr std::string_view kContentOptions[] = {"--text",    "--title", "--fact",      "--link",
                                                "--mention", "--image", "--image-alt", "--var"};

bool IsContentOption(std::string_view name) {
    return std::find(std::begin(kContentOptions), std::end(kContentOptions), name) !=
           std::end(kContentOptions);
}

// Every secret that the webhook URL, the proxy or the environment's URL may carry, before a byte
// is printed: every argument but the message's content, since the parse has not yet said which
// is the URL, and a URL may stand where a number was wanted or where none was expected. A
// content option takes the next argument as its value unless that starts with '-', as the
// parse reads it.
void CollectSecrets(const std::vector<std::string>& arguments,
                    const std::optional<std::string>& environmentUrl, Redactor& redact) {
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument.starts_with("--")) {
            const std::size_t equals = argument.find('=');
            if (IsContentOption(argument.substr(0, equals))) {
                if (equals == std::string_view::npos && i + 1 < arguments.size() &&
                    !arguments[i + 1].starts_with("-"))
                    ++i;
                continue;
            }
            if (equals != std::string_view::npos)
                argument.remove_prefix(equals + 1);
        }
        redact.AddSource(argument, MayBeWebhookUrl(argument));
    }
    if (environmentUrl)
        redact.AddSource(*environmentUrl, true);
}

// The parsed options, or how the run ends without a mode (help, version, a usage error).
std::variant<Options, RunResult> Parse(const std::vector<std::string>& arguments) {
    Options options;
    CLI::App app{"Posts a message to a chat channel's incoming webhook and says what happened.",
                 "webhook-send"};
    // A flag takes no value: "--json=1" is refused rather than read two ways, one here and one
    // by WantsJson.
    app.option_defaults()->disable_flag_override();
    app.set_version_flag("--version", kVersion);
    app.footer("The URL can also come from the WEBHOOK_URL environment variable, which keeps it\n"
               "out of shell history and process lists. At most one of --sample, --dry-run,\n"
               "--check, --reach and --preview. Exit codes: 0 delivered or accepted, 1 refused\n"
               "(or not sent for a finding), 2 usage or an unusable URL (nothing sent), 3 failed\n"
               "before or during the exchange (a timeout too), 4 throttled, 5 the service failed\n"
               "(5xx).");
    app.add_option("URL", options.url, "The webhook URL (or WEBHOOK_URL)");
    // The modes exclude each other, all of them at once: one group, at most one of it.
    CLI::Option_group* modes = app.add_option_group(
        "Modes", "These exclude each other: give one at most. Without any, the message is sent");
    modes->require_option(0, 1);
    AddMessageOptions(app, *modes, options);
    AddCardOptions(app, options.message.compose);
    AddSendingOptions(app, *modes, options);
    AddOutputOptions(app, options);
    std::vector<char*> pointers;
    for (const std::string& argument : arguments)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::CallForHelp&) {
        RunResult help{"help", kSent};
        help.help = app.help();
        help.summary = app.get_description();
        return help;
    } catch (const CLI::CallForVersion&) {
        RunResult version{"version", kSent};
        version.lines = {kVersion};
        return version;
    } catch (const CLI::ParseError& e) {
        // CLI11's texts quote the arguments, the URL among them: they pass the gate like the rest.
        RunResult usage = Failed("usage", kUsage, e.what());
        usage.errors.push_back("Run with --help for more information.");
        return usage;
    }
    return options;
}

} // namespace

int RunWebhookSend(const std::vector<std::string>& arguments,
                   const std::optional<std::string>& environmentUrl, Printer& print,
                   const Surroundings& world) {
    const bool json = WantsJson(arguments);
    bool quiet = false;
    RunResult result;
    try {
        CollectSecrets(arguments, environmentUrl, print.Redact());
        auto parsed = Parse(arguments);
        if (auto* end = std::get_if<RunResult>(&parsed)) {
            result = std::move(*end);
        } else {
            Options& options = std::get<Options>(parsed);
            quiet = options.quiet;
            // Read once, wide on Windows, for the post and the redaction alike.
            if (options.url.empty() && environmentUrl)
                options.url = *environmentUrl;
            options.json = json;
            result = options.sample    ? Sample(options)
                     : options.reach   ? Reach(options)
                     : options.dryRun  ? DryRun(options, print, world)
                     : options.preview ? Preview(options, print, world)
                     : options.check   ? Check(options, print, world)
                                       : Send(options, print, world);
        }
    } catch (const UsageError& e) {
        result = Failed("usage", kUsage, e.text);
    } catch (const std::exception& e) {
        result = Failed("failed", kFailed, e.what());
    }
    int code = Finish(print, result, json, quiet);
    // What could not be written was not said: a script must not take the run for a success.
    if (!print.OutputWritten()) {
        print.Line(Stream::Err, "error: standard output could not be written");
        code = code == kSent ? kFailed : code;
    }
    return code;
}

} // namespace wksend
