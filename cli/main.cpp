// webhook-send: posts one message to a webhook through the same client as the window, then says
// in one line what happened and exits with a code a shell can act on.

#include "ascii.h"
#include "checks.h"
#include "classMSTeam.h"
#include "compose.h"
#include "curl_library.h"
#include "http_client.h"
#include "http_errors.h"
#include "outcome.h"
#include "printer.h"
#include "redact.h"
#include "sample_card.h"
#include "samples.h"
#include "text_codec.h"
#include "url_target.h"

// GCC 12 sees a possible null dereference where CLI11's split() appends an empty string to an
// empty vector, a false alarm of the vector's reallocation path, whenever it inlines it here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>
#pragma GCC diagnostic pop
#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <thread>

namespace {

using namespace wksend;
using wknet::TextCodec;

constexpr std::string_view kTestMessage = "Meine Nachricht";

// libcurl cannot be used: nothing can be read or sent.
struct MissingLibrary {
    std::string text;
};

struct Options {
    std::string url;
    CardRequest compose; // its text is --text, with or without a card
    std::optional<std::string> card;
    std::vector<std::string> variables;
    std::optional<std::string> sample;
    bool dryRun = false;
    bool check = false;
    bool strict = false;
    bool verbose = false;
    unsigned retries = 0;
    std::optional<double> timeout;
    std::optional<std::string> proxy;
    bool reach = false;
    bool json = false;
    bool quiet = false;
};

// What to post: a text, a card file with its variables, or a sample to print.
void AddMessageOptions(CLI::App& app, Options& options) {
    CardRequest& compose = options.compose;
    constexpr const char* kMessage = "The message";
    app.add_option("--text", compose.text,
                   "The message's text: a card's body text where a card is built (for a "
                   "workflow URL, or with the card options), else posted as {\"text\": ...} as "
                   "\"Send Message\" does")
        ->group(kMessage);
    auto* cardOption = app.add_option("--card", options.card,
                                      "Post this file's text unchanged; - for standard input")
                           ->type_name("FILE")
                           ->group(kMessage);
    cardOption->excludes("--text");
    app.add_option("--var", options.variables,
                   "Repeatable: fill {{NAME}} in the card's JSON strings, escaped; "
                   "NAME alone takes the environment variable NAME")
        ->needs(cardOption)
        ->allow_extra_args(false)
        ->type_name("NAME[=VALUE]")
        ->group(kMessage);
    app.add_option("--sample", options.sample, "Print a built-in document and exit")
        ->check(CLI::IsMember({"messagecard", "adaptive", "notification"}))
        ->group(kMessage);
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
        app.add_option("--style", compose.style, "The heading's colour")
            ->check(CLI::IsMember({"good", "warning", "attention", "accent"}))
            ->needs(titleOption)
            ->group(kCard),
    };
    for (CLI::Option* builder : builders)
        builder->excludes("--card");
}

void AddSendingOptions(CLI::App& app, Options& options) {
    constexpr const char* kSending = "Sending";
    auto* dryRunOption =
        app.add_flag("--dry-run", options.dryRun,
                     "Build and check the document, print the exact bytes a send would post, "
                     "and send nothing; no URL needed (checked as for a workflow without one)")
            ->group(kSending);
    app.add_flag("--check", options.check,
                 "Check the URL and the document, print what was found, send "
                 "nothing; exit 1 when the service would refuse the post")
        ->excludes(dryRunOption)
        ->group(kSending);
    app.add_flag("--strict", options.strict, "Send nothing when a check finds anything")
        ->group(kSending);
    app.add_option("--retry", options.retries,
                   "Try again, up to N times, after a 429, 500, 502, 503 or 504, or a failure "
                   "before the request went out; waits what Retry-After asks, else 1 s doubling "
                   "to 60 s, plus up to a quarter at random")
        ->check(CLI::Range(0u, 100u))
        ->type_name("N")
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
    app.add_flag("--reach", options.reach,
                 "Connect and complete the TLS handshake as a send would, say how each step "
                 "went, and close without posting anything")
        ->excludes(dryRunOption)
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

nlohmann::json OutcomeJson(const Outcome& outcome, const std::vector<Finding>& findings,
                           bool quiet) {
    const auto textOrNull = [](const std::string& text) {
        return text.empty() ? nlohmann::json() : nlohmann::json(text);
    };
    nlohmann::json list = nlohmann::json::array();
    for (const Finding& finding : findings)
        if (finding.error || !quiet)
            list.push_back(
                {{"level", finding.error ? "error" : "warning"}, {"text", finding.text}});
    const bool answered = outcome.kind != Kind::Failed;
    return {
        {"outcome", KindName(outcome.kind)},
        {"exit", static_cast<int>(outcome.code)},
        {"line", outcome.line},
        {"status", answered ? nlohmann::json(outcome.status) : nlohmann::json()},
        {"status_line", answered ? nlohmann::json(outcome.statusLine) : nlohmann::json()},
        {"body", answered ? textOrNull(outcome.body) : nlohmann::json()},
        {"retry_after",
         outcome.retryAfter ? nlohmann::json(*outcome.retryAfter) : nlohmann::json()},
        {"hint", outcome.hint && !quiet ? nlohmann::json(*outcome.hint) : nlohmann::json()},
        {"findings", std::move(list)},
        {"attempts", outcome.attempts},
    };
}

// Where a run ends without an exchange: with --json, the one object, its line (and steps) taken
// from what was kept of standard output.
int Report(Printer& print, std::string_view outcome, int code,
           const std::vector<Finding>& findings = {}, bool quiet = false) {
    if (print.JsonMode())
        print.Report(outcome, code, OutcomeJson(Outcome{}, findings, quiet));
    return code;
}

// A run that ends on an error before it has an outcome: said on standard error, and with --json
// as the one object too.
int Fail(Printer& print, std::string_view outcome, int code, const std::string& text) {
    print.Err("error: " + text);
    if (print.JsonMode())
        print.Out("error: " + text);
    return Report(print, outcome, code);
}

// Parses the command line; an exit code when there is nothing more to do.
std::optional<int> ParseArguments(int argc, char** argv, Options& options, Printer& print) {
    CLI::App app{"Posts a message to a chat channel's incoming webhook and says what happened.",
                 "webhook-send"};
    // A flag takes no value: "--json=1" is refused rather than read two ways, one here and one
    // by WantsJson.
    app.option_defaults()->disable_flag_override();
    constexpr const char* kVersion = "webhook-send 1.0.0.0";
    app.set_version_flag("--version", kVersion);
    app.footer("The URL can also come from the WEBHOOK_URL environment variable, which keeps it\n"
               "out of shell history and process lists. Exit codes: 0 delivered or accepted,\n"
               "1 refused, 2 usage or an unusable URL, 3 failed before or during the exchange\n"
               "(a timeout too), 4 throttled, 5 the service failed (5xx).");
    app.add_option("URL", options.url, "The webhook URL")->envname("WEBHOOK_URL");
    AddMessageOptions(app, options);
    AddCardOptions(app, options.compose);
    AddSendingOptions(app, options);
    AddOutputOptions(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        if (!print.JsonMode())
            return app.exit(e);
        // The options' text under "help"; the line is what the program does.
        print.Out(app.get_description());
        nlohmann::json object = OutcomeJson(Outcome{}, {}, false);
        object["help"] = app.help();
        print.Report("help", kSent, std::move(object));
        return kSent;
    } catch (const CLI::CallForVersion& e) {
        if (!print.JsonMode())
            return app.exit(e);
        print.Out(kVersion);
        return Report(print, "version", kSent);
    } catch (const CLI::ParseError& e) {
        // CLI11's texts quote the arguments, the URL among them.
        const int code = Fail(print, "usage", kUsage, e.what());
        print.Err("Run with --help for more information.");
        return code;
    }
    return std::nullopt;
}

std::string ReadAll(std::istream& in, const std::string& what) {
    std::string bytes;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        throw UsageError{"cannot read " + what};
    return bytes;
}

// A file named on the command line, by its wide name on Windows, so that any letter in it
// survives; what the system said when it cannot be read.
std::string ReadDocument(const std::string& file) {
    const std::string what =
        file == "-" ? std::string("the card on standard input") : "the card file \"" + file + "\"";
    std::string bytes;
    if (file == "-") {
        bytes = ReadAll(std::cin, what);
    } else {
        namespace fs = std::filesystem;
        const fs::path path(std::u8string(file.begin(), file.end()));
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (status.type() == fs::file_type::not_found)
            throw UsageError{"cannot read " + what + ": there is no such file"};
        if (status.type() == fs::file_type::directory)
            throw UsageError{"cannot read " + what + ": it is a folder"};
        errno = 0;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            const int reason = errno;
            throw UsageError{"cannot read " + what +
                             (reason == EACCES ? std::string(": permission denied")
                              : reason != 0    ? ": " + std::generic_category().message(reason)
                              : error          ? ": " + error.message()
                                               : std::string())};
        }
        bytes = ReadAll(in, what);
    }
    if (!TextCodec::IsUtf8(bytes))
        throw UsageError{what + " is not valid UTF-8; nothing was sent"};
    return bytes;
}

// An environment variable as UTF-8, whatever the system's code page.
std::optional<std::string> EnvironmentValue(const std::string& name) {
#ifdef _WIN32
    const wchar_t* value =
        _wgetenv(reinterpret_cast<const wchar_t*>(TextCodec::Utf8ToUtf16(name).c_str()));
    if (value == nullptr)
        return std::nullopt;
    return TextCodec::Utf16ToUtf8(reinterpret_cast<const char16_t*>(value));
#else
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
#endif
}

// What the client sends, its UTF-8 bytes for the checks, and what making it found.
struct Message {
    std::u16string body;
    std::string document;
    std::vector<Finding> findings;
};

bool IsWorkflow(ServiceKind kind) {
    return kind == ServiceKind::Workflow || kind == ServiceKind::RetiredWorkflow;
}

Message BuildMessage(const Options& options, ServiceKind kind) {
    Message message;
    const CardRequest& compose = options.compose;
    if (options.card) {
        message.document = ReadDocument(*options.card);
        if (!options.variables.empty()) {
            std::vector<std::string> unused;
            message.document = FillTemplate(
                message.document, ReadVariables(options.variables, EnvironmentValue), unused);
            for (const std::string& name : unused)
                message.findings.push_back(
                    {false, "--var " + name + " matches no {{" + name + "}} in the card"});
        }
        message.body = TextCodec::Utf8ToUtf16(message.document);
    } else if (compose.AsksForCard() || (compose.text && IsWorkflow(kind))) {
        // A workflow's default flow takes a bare text (202) and then fails on it.
        message.document = BuildCard(compose);
        message.body = TextCodec::Utf8ToUtf16(message.document);
    } else {
        const std::string text = compose.text.value_or(std::string(kTestMessage));
        if (!TextCodec::IsUtf8(text))
            throw UsageError{"the text is not valid UTF-8; nothing was sent"};
        message.body = TwkMSTeam::MessageDocument(TextCodec::Utf8ToUtf16(text));
        message.document = TextCodec::Utf16ToUtf8(message.body);
    }
    return message;
}

void ShowExchange(const wknet::HttpExchange& exchange, const Outcome& outcome,
                  const Printer& print) {
    print.RequestHead(exchange.RequestHead);
    if (!exchange.Answered)
        return;
    std::string head = HeaderText(exchange.StatusLine) + "\n";
    for (const std::string& line : exchange.HeaderLines)
        head += HeaderText(line) + "\n";
    print.Lines(Stream::Err, "< ", head + "\n");
    print.Body(Stream::Err, outcome.body);
}

// A client for the webhook, with the options that shape every exchange.
void SetUp(TwkMSTeam& client, const Options& options) {
    client.SetWebhookUrl(TextCodec::Utf8ToUtf16(options.url));
    if (options.timeout)
        client.SetTimeout(std::chrono::milliseconds(
            std::max<long long>(1, std::llround(*options.timeout * 1000))));
    if (options.proxy)
        client.SetProxy(TextCodec::Utf8ToUtf16(*options.proxy));
}

// "2 s", "1.3 s".
std::string SecondsText(std::chrono::milliseconds wait) {
    const long long tenths = (wait.count() + 50) / 100;
    return std::to_string(tenths / 10) +
           (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " s";
}

// The guide to workflows that is installed with the program, found from the program's own place
// (PREFIX/bin beside PREFIX/share/doc on Linux, the same folder on Windows); the project's
// where none is installed.
std::string WorkflowsGuide() {
    namespace fs = std::filesystem;
    std::error_code error;
#ifdef _WIN32
    std::wstring name(32768, L'\0');
    name.resize(GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
    const fs::path guide = fs::path(name).parent_path() / "workflows.md";
#else
    const fs::path guide = fs::read_symlink("/proc/self/exe", error).parent_path() /
                           "../share/doc/webhook-send/workflows.md";
#endif
    if (error || !fs::is_regular_file(guide, error))
        return "docs/workflows.md";
    const fs::path shown = fs::weakly_canonical(guide, error);
    const std::u8string text = (error ? guide.lexically_normal() : shown).u8string();
    return std::string(text.begin(), text.end());
}

// Posts the message, and as often as allowed again where another try may go differently. The
// outcome is the last exchange's, with its hint.
Outcome Send(const Options& options, const Message& message, ServiceKind kind,
             const Printer& print) {
    TwkMSTeam client;
    SetUp(client, options);
    std::mt19937 random{std::random_device{}()};
    std::uniform_real_distribution<double> lengthening(0.0, 0.25);
    HintContext context{
        kind, UrlHasParameter(options.url, "sig"), WorkflowsGuide(), options.proxy.has_value(), {}};
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        if (const auto value = EnvironmentValue(name); value && !value->empty()) {
            context.environmentProxy = name;
            break;
        }
    for (unsigned attempt = 1;; ++attempt) {
        wknet::HttpExchange exchange;
        const std::u16string result = client.SendCard(message.body, exchange);
        Outcome outcome = Judge(exchange, result);
        outcome.hint = Hint(exchange, outcome, context);
        outcome.attempts = static_cast<int>(attempt);
        if (options.verbose)
            ShowExchange(exchange, outcome, print);
        const auto reason = RetryReason(exchange, outcome, result);
        if (!reason || attempt > options.retries)
            return outcome;
        const auto wait = RetryWait(attempt, outcome.retryAfter, lengthening(random));
        print.Err("retrying in " + SecondsText(wait) + " (attempt " + std::to_string(attempt + 1) +
                  " of " + std::to_string(options.retries + 1) + "): " + *reason);
        std::this_thread::sleep_for(wait);
    }
}

// Only an HTTP proxy named as a URL that libcurl reads as it is written: anything else would be
// read by libcurl in ways of its own (a missing port becomes 1080, a space ends the URL).
void CheckProxy(const std::string& proxy) {
    const auto refuse = [](std::string_view why) {
        throw UsageError{"the proxy URL " + std::string(why) +
                         "; write it as http://[user:password@]host:port"};
    };
    if (wknet::HasBlankOrControl(proxy))
        refuse("has a space or a control character; percent-encode it (a space as %20)");
    const std::size_t start = proxy.find("://");
    const std::string_view authority =
        std::string_view(proxy).substr(start == std::string::npos ? 0 : start + 3);
    const std::string_view hostPart = authority.substr(0, authority.find_first_of("/?#"));
    if (std::count(hostPart.begin(), hostPart.end(), '@') > 1)
        refuse("has more than one @; write @ in the user or password as %40");
    wknet::UrlParts parts;
    try {
        parts = wknet::UrlParts::Read(proxy);
    } catch (const wknet::EIdException&) {
        refuse("cannot be read as a URL");
    }
    if (parts.Scheme != "http" || parts.Host.empty() ||
        !(parts.Path.empty() || parts.Path == "/") || !parts.Query.empty())
        refuse("must be an http:// URL naming a host and a port, and nothing more");
    if (parts.Port.empty())
        refuse("names no port (libcurl would take 1080)");
    if (parts.Port == "0")
        refuse("names port 0, which cannot be connected to");
}

std::string Milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000);
    return text;
}

// Connects as a send would and says how each step went; posts nothing.
int Reach(const Options& options, Printer& print) {
    TwkMSTeam client;
    SetUp(client, options);
    wknet::ConnectReport report;
    const std::u16string failure = client.Reach(report);
    if (!failure.empty()) {
        print.Out("Not reachable: " + TextCodec::Utf16ToUtf8(failure));
        return kFailed;
    }
    print.Out("Name lookup: done at " + Milliseconds(report.NameLookup));
    print.Out("Connection: " + report.Address + " port " + std::to_string(report.Port) +
              (options.proxy ? " (the proxy)" : "") + ", at " + Milliseconds(report.Connected));
    if (report.TlsDone > 0)
        print.Out("TLS: " + (report.TlsVersion.empty() ? std::string("done") : report.TlsVersion) +
                  ", at " + Milliseconds(report.TlsDone) + "; the certificate, verified, is for " +
                  report.CertificateSubject + " and expires " + report.CertificateExpiry);
    print.Out("Reachable: nothing was sent.");
    return kSent;
}

// Prints the findings, each on a line of standard error.
void ShowFindings(const std::vector<Finding>& findings, bool quiet, const Printer& print) {
    for (const Finding& finding : findings)
        if (finding.error || !quiet)
            print.Err((finding.error ? "error: " : "warning: ") + finding.text);
}

// Prints the document a send would post and what the checks found; sends nothing.
int DryRun(const Options& options, const Message& message, const std::vector<Finding>& findings,
           Printer& print) {
    const bool error = std::any_of(findings.begin(), findings.end(),
                                   [](const Finding& finding) { return finding.error; });
    const int code = error || (options.strict && !findings.empty()) ? kRefused : kSent;
    const std::string line =
        "Not sent: a dry run, " + std::to_string(message.document.size()) + " bytes" +
        (options.url.empty() ? " (checked as a post to a workflow webhook, since no URL was given)"
                             : "") +
        ".";
    if (options.json) {
        print.Out(line);
        print.Report("dry_run", code, OutcomeJson(Outcome{}, findings, options.quiet),
                     &message.document);
    } else {
        ShowFindings(findings, options.quiet, print);
        print.Document(message.document);
        print.Err(line);
    }
    return code;
}

int Run(int argc, char** argv, const std::optional<std::string>& environmentUrl, Printer& print) {
    Options options;
    if (const auto done = ParseArguments(argc, argv, options, print))
        return *done;
    print.Redact().AddUrl(options.url);
    std::vector<std::string> secrets = {options.url};
    if (environmentUrl)
        secrets.push_back(*environmentUrl);
    if (options.proxy)
        secrets.push_back(*options.proxy);
    print.KnowSecrets(secrets);

    if (options.sample) {
        const std::string sample =
            *options.sample == "notification" ? BuildCard(NotificationSample(), 4) + "\n"
            : *options.sample == "adaptive"   ? std::string(kSampleAdaptiveCard)
                                              : std::string(kSampleMessageCard) + "\n";
        if (!options.json) {
            print.Raw(sample);
            return kSent;
        }
        // As a dry run carries its document.
        print.Out("The " + *options.sample + " sample, under \"document\".");
        print.Report("sample", kSent, OutcomeJson(Outcome{}, {}, false), &sample);
        return kSent;
    }
    if (options.url.empty() && !options.dryRun && !options.check)
        throw UsageError{"no webhook URL: give it as an argument or in WEBHOOK_URL"};
    // Reading URLs needs the library as much as sending does.
    try {
        (void)wknet::CurlLibrary::Get();
    } catch (const wknet::EIdException& e) {
        throw MissingLibrary{TextCodec::Utf16ToUtf8(e.Message()) +
#ifdef _WIN32
                             "; libcurl-4.dll belongs in the folder of webhook-send.exe"
#else
                             "; install the package libcurl4 (apt-get install libcurl4)"
#endif
        };
    }
    if (options.proxy)
        CheckProxy(*options.proxy);

    // Without a URL, a dry run or a check builds and checks the post for the kind the service
    // still runs.
    const ServiceKind kind = options.url.empty() ? ServiceKind::Workflow : KindOf(options.url);
    std::vector<Finding> findings =
        options.url.empty() ? std::vector<Finding>() : CheckUrl(options.url);
    const auto any = [&](bool Finding::*flag) {
        return std::any_of(findings.begin(), findings.end(),
                           [&](const Finding& finding) { return finding.*flag; });
    };
    const auto report = [&](std::string_view outcome, int code, std::string_view jsonLine = {}) {
        if (print.JsonMode() && !jsonLine.empty())
            print.Out(jsonLine);
        return Report(print, outcome, code, findings, options.quiet);
    };
    constexpr std::string_view kUnusable = "The URL cannot be used; nothing was sent.";
    // A connection alone sends no document: there is none to check, and nothing for --strict.
    if (options.reach) {
        ShowFindings(findings, options.quiet, print);
        if (any(&Finding::unusable))
            return report("usage", kUsage, kUnusable);
        const int code = Reach(options, print);
        return report(code == kSent ? "reachable" : "unreachable", code);
    }
    Message message = BuildMessage(options, kind);
    for (Finding& finding : CheckDocument(message.document, kind))
        findings.push_back(std::move(finding));
    for (Finding& finding : message.findings)
        findings.push_back(std::move(finding));
    if (options.dryRun)
        return DryRun(options, message, findings, print);

    ShowFindings(findings, options.quiet, print);
    if (options.check) {
        if (options.url.empty())
            print.Out("No URL: checked as a post to a workflow webhook.");
        // -q leaves the warnings out, so the summary does not point to them.
        const std::size_t warnings = static_cast<std::size_t>(std::count_if(
            findings.begin(), findings.end(), [](const Finding& f) { return !f.error; }));
        print.Out(findings.empty()          ? "No findings."
                  : any(&Finding::unusable) ? "The URL cannot be used; nothing could be sent."
                  : any(&Finding::error)    ? "The service would refuse this post."
                  : options.quiet
                      ? "The service would take this post, with " + std::to_string(warnings) +
                            (warnings == 1 ? " warning" : " warnings") + " that -q leaves out."
                      : std::string("The service would take this post; see the warnings."));
        return report("checked", any(&Finding::unusable) ? kUsage
                                 : any(&Finding::error) || (options.strict && !findings.empty())
                                     ? kRefused
                                     : kSent);
    }
    if (any(&Finding::unusable))
        return report("usage", kUsage, kUnusable);
    if (options.strict && !findings.empty()) {
        print.Out("Not sent: --strict, and the checks found " + std::to_string(findings.size()) +
                  (findings.size() == 1 ? " thing." : " things."));
        return report("not_sent", kRefused);
    }

    const Outcome outcome = Send(options, message, kind, print);
    if (options.json) {
        print.Json(OutcomeJson(outcome, findings, options.quiet));
    } else {
        print.Out(outcome.line);
        print.Body(Stream::Out, outcome.body);
        if (outcome.hint && !options.quiet)
            print.Err("hint: " + *outcome.hint);
    }
    return outcome.code;
}

// Whatever may be a webhook URL or a proxy's, before the command line says which it is: every
// argument, alone or after "--option=", that names a scheme or has a path, a query or a user
// in it; and the environment's.
void HideCandidates(int argc, char** argv, const std::optional<std::string>& environmentUrl,
                    Redactor& redact) {
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument.starts_with("--"))
            if (const std::size_t equals = argument.find('='); equals != std::string_view::npos)
                argument.remove_prefix(equals + 1);
        if (argument.find("://") != std::string_view::npos)
            redact.AddUrl(argument);
        else if (argument.find_first_of("/?@") != std::string_view::npos)
            redact.AddUrl(argument, false);
    }
    if (environmentUrl)
        redact.AddUrl(*environmentUrl);
}

// --json given, before the arguments are parsed: a parse error is reported as the one object too.
// "--json=..." asks for it as well, though the parse refuses it.
bool WantsJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            break;
        if (argument == "--json" || argument.starts_with("--json="))
            return true;
    }
    return false;
}

#ifdef _WIN32
// An argument as UTF-8, where an unpaired surrogate keeps its own three bytes instead of becoming
// U+FFFD: the checks then refuse it, as they refuse invalid UTF-8 on other systems, rather than
// send something other than what was typed.
std::string ArgumentBytes(std::u16string_view text) {
    const auto isLow = [](char16_t unit) { return unit >= 0xDC00 && unit < 0xE000; };
    std::string bytes;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool high = c >= 0xD800 && c < 0xDC00;
        if (high && i + 1 < text.size() && isLow(text[i + 1])) {
            ++i;
        } else if (high || isLow(c)) {
            bytes += TextCodec::Utf16ToUtf8(text.substr(start, i - start));
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
            start = i + 1;
        }
    }
    return bytes + TextCodec::Utf16ToUtf8(text.substr(start));
}

// Windows hands main its arguments in the ANSI code page, which loses what it cannot show; the
// wide command line has them whole.
std::vector<std::string> Utf8Arguments() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide != nullptr && i < count; ++i)
        arguments.push_back(ArgumentBytes(reinterpret_cast<const char16_t*>(wide[i])));
    LocalFree(wide);
    return arguments;
}
#endif

// The libraries' clean-up at exit (OpenSSL's, above all) only frees what the system takes back
// anyway, and costs each send about a millisecond: what was written is flushed, and the process
// ends here. A sanitizer build returns, so that its leak check runs.
int Leave(int code) {
#ifndef WK_SANITIZED
    std::fflush(nullptr);
    std::_Exit(code);
#endif
    return code;
}

} // namespace

int main(int argc, char** argv) {
    wknet::CurlLibrary::PrepareProcess();
#ifdef _WIN32
    // A card from standard input goes out byte for byte, CR LF and all. (A console is written in
    // UTF-16, so its code page, which outlives the run, is left as the user set it.)
    _setmode(_fileno(stdin), _O_BINARY);
    std::vector<std::string> arguments = Utf8Arguments();
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    argc = static_cast<int>(pointers.size());
    pointers.push_back(nullptr);
    argv = pointers.data();
#endif
    Printer print;
    print.SetJson(WantsJson(argc, argv));
    int code = kFailed;
    try {
        const std::optional<std::string> environmentUrl = EnvironmentValue("WEBHOOK_URL");
        HideCandidates(argc, argv, environmentUrl, print.Redact());
        code = Run(argc, argv, environmentUrl, print);
    } catch (const UsageError& e) {
        code = Fail(print, "usage", kUsage, e.text);
    } catch (const MissingLibrary& e) {
        code = Fail(print, "failed", kFailed, e.text);
    } catch (const std::exception& e) {
        code = Fail(print, "failed", kFailed, e.what());
    }
    // What could not be written was not said: a script must not take the run for a success.
    if (!Printer::OutputWritten()) {
        print.Err("error: standard output could not be written");
        code = code == kSent ? kFailed : code;
    }
    return Leave(code);
}
