/*
 * Carries out the modes of a run and prints how each ends. The modes that look at the URL start
 * with Prepare, which gives a Target or an early end, so target.end must be tested before anything
 * else in it is used. Those that build a document go on to Prepared, which adds its findings to
 * the same Target, and StopReason then judges the whole list. Only Send posts, through the retry
 * loop in Post; Reach just connects. The modes hand back a RunResult, which Finish turns into text
 * or one JSON object.
 */
#include "run.h"

#include "checks.h"
#include "classMSTeam.h"
#include "curl_library.h"
#include "guide.h"
#include "http_client.h"
#include "http_errors.h"
#include "platform.h"
#include "preview.h"
#include "printer.h"
#include "retry.h"
#include "sample_card.h"
#include "samples.h"
#include "url_target.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace wksend {
using wkcards::BuildCard;
using wkcards::CheckDocument;
using wkcards::CheckProxy;
using wkcards::CheckUrl;
using wkcards::Finding;
using wkcards::JudgeRun;
using wkcards::KindOf;
using wkcards::kSampleAdaptiveCard;
using wkcards::NotificationSample;
using wkcards::PreviewPage;
using wkcards::Run;
using wkcards::ServiceKind;
using wkcards::UrlHasParameter;
using wkcards::UsageError;
using wkcards::VerdictName;
using wkgate::Printer;
using wkgate::Stream;

namespace {

// Writes the page to the file (its UTF-8 name), replacing it. Throws UsageError when it cannot.
void WritePreview(const std::string& file, const std::string& page) {
    // By its wide name on Windows, so that any letter in it survives.
    const std::filesystem::path path(std::u8string(file.begin(), file.end()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(page.data(), static_cast<std::streamsize>(page.size()));
    // Closed before the test because buffered bytes may fail only when they are flushed. A failed
    // open leaves the stream in error as well, so the one test below covers opening, writing and
    // closing.
    out.close();
    if (!out)
        throw UsageError{"cannot write the preview to \"" + file + "\""};
}

constexpr std::string_view kUnusable = "The URL cannot be used; nothing was sent.";

bool AnyError(const std::vector<Finding>& findings) {
    return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.error; });
}
bool AnyUnusable(const std::vector<Finding>& findings) {
    return std::any_of(findings.begin(), findings.end(),
                       [](const Finding& f) { return f.unusable; });
}

// Why the checks' findings stop a post, or nothing when it may go: an error (the service would
// refuse the post, or the flow drop it after its 202) unless --force, any finding with --strict.
// A send, a dry run and a check decide it here alike.
std::optional<std::string> StopReason(const std::vector<Finding>& findings,
                                      const Options& options) {
    // Looked at before --force, so the two options together still stop on a finding of any level,
    // notes included.
    if (options.strict && !findings.empty())
        return "--strict, and the checks found " + std::to_string(findings.size()) +
               (findings.size() == 1 ? " thing." : " things.");
    if (options.force)
        return std::nullopt;
    // The first error in the list speaks for the others: with three errors the reason is its text
    // followed by "(and 2 more errors)". The order in which findings are gathered therefore
    // decides what the user reads.
    const auto first =
        std::find_if(findings.begin(), findings.end(), [](const Finding& f) { return f.error; });
    if (first == findings.end())
        return std::nullopt;
    const auto errors =
        std::count_if(findings.begin(), findings.end(), [](const Finding& f) { return f.error; });
    return first->text +
           (errors > 1 ? " (and " + std::to_string(errors - 1) + " more error" +
                             (errors > 2 ? "s" : "") + ")"
                       : std::string()) +
           "; --force posts it anyway.";
}

// What every mode that looks at the URL needs first: libcurl (reading URLs needs it as much as
// sending does), a proxy that can be used, and what the URL's checks found.
// The webhook URL, read once for the run: every check, the hint and the post read this value.
struct Target {
    // Post and Reach dereference this without a test. They rely on Prepare throwing for an empty
    // URL unless a dry run, a check or a preview was asked for.
    std::optional<wknet::Url> url; // none when no URL was given
    ServiceKind kind = ServiceKind::Workflow;
    std::vector<Finding> findings;
    std::optional<RunResult> end; // the run ends here: the URL cannot be used
};

// Bad input ends in one of two ways: a missing URL throws UsageError, while a library that does
// not load or an unusable URL comes back as a Target with `end` set, which the caller returns as
// its own result.
Target Prepare(const Options& options) {
    if (options.url.empty() && !options.dryRun && !options.check && !options.preview)
        throw UsageError{"no webhook URL: give it as an argument or in WEBHOOK_URL"};
    // The value is dropped: the call only settles here, before Url::Read needs the library,
    // whether it can be had. Its HttpError thus becomes a finished run with advice on installing
    // it.
    try {
        (void)wknet::CurlLibrary::Get();
    } catch (const wknet::HttpError& e) {
        Target target;
        target.end = Failed("failed", kFailed,
                            e.Message() +
#ifdef _WIN32
                                "; libcurl-4.dll belongs in the folder of webhook-send.exe"
#else
                                "; install the package libcurl4 (apt-get install libcurl4)"
#endif
        );
        return target;
    }
    if (options.proxy)
        CheckProxy(*options.proxy);
    Target target;
    // Without a URL, a dry run or a check builds and checks the post for the kind the service
    // still runs.
    if (!options.url.empty()) {
        target.url = wknet::Url::Read(options.url);
        target.kind = KindOf(*target.url);
        target.findings = CheckUrl(*target.url);
    }
    // The findings travel with the early end so that Finish can still say what is wrong with the
    // URL. The summary is seen only with --json; in text the findings alone explain the end.
    if (AnyUnusable(target.findings)) {
        RunResult end{"usage", kUsage};
        end.summary = std::string(kUnusable);
        end.findings = target.findings;
        target.end = std::move(end);
    }
    return target;
}

// The message with what its making found after the URL's findings; a message that holds a
// secret of the URL or the proxy is refused here, in every mode.
Message Prepared(const Options& options, const Printer& print, const Surroundings& world,
                 Target& target) {
    const MessageRequest request = WithTextInput(options.message);
    Message message = BuildMessage(request, target.kind, world.environment);
    // Comes before the document's checks and before any mode shows, writes or posts the message.
    // Both the request and the message built from it are looked at.
    RefuseSecrets(print.Redact(), request, message);
    // The URL's findings are already in the list, then come the document's, then those from
    // building the message. StopReason quotes the first error, so an error in the URL is named
    // ahead of one in the document.
    for (Finding& finding : CheckDocument(message.document, target.kind))
        target.findings.push_back(std::move(finding));
    // The texts are moved out, so from here on the findings are to be read from the target and not
    // from the returned message.
    for (Finding& finding : message.findings)
        target.findings.push_back(std::move(finding));
    return message;
}

// "error", "warning", or "note" for what a conversion left out: as the lines start and as
// --json names the level.
std::string_view LevelName(const Finding& finding) {
    // The error flag is tested first: a finding that had both flags set would be called an error.
    return finding.error ? "error" : finding.note ? "note" : "warning";
}

// Quiet drops warnings and notes but keeps errors. OutcomeJson filters its list by the same test,
// so that both forms of output report the same findings.
void ShowFindings(const std::vector<Finding>& findings, bool quiet, const Printer& print) {
    for (const Finding& finding : findings)
        if (finding.error || !quiet)
            print.Line(Stream::Err, std::string(LevelName(finding)) + ": " + finding.text);
}

// A client for the webhook, with the options that shape every exchange.
void SetUp(TwkMSTeam& client, const Options& options) {
    // The option is in seconds and may have a fraction: 1.5 becomes 1500 ms. The lower bound of 1
    // keeps a tiny value such as 0.0001 from being rounded to 0 ms.
    if (options.timeout)
        client.SetTimeout(std::chrono::milliseconds(
            std::max<long long>(1, std::llround(*options.timeout * 1000))));
    if (options.proxy)
        client.SetProxy(*options.proxy);
}

// Takes seconds, as the connection report gives them: 0.0123 becomes "12.3 ms".
std::string Milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000);
    return text;
}

// "2 s", "1.3 s".
std::string SecondsText(std::chrono::milliseconds wait) {
    // Rounds to the nearest tenth in whole numbers: 1250 ms gives (1250 + 50) / 100 = 13 tenths,
    // so "1.3 s". For 2000 ms the 20 tenths leave no remainder, and the fraction is left out: "2
    // s".
    const long long tenths = (wait.count() + 50) / 100;
    return std::to_string(tenths / 10) +
           (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " s";
}

void ShowExchange(const wknet::HttpExchange& exchange, const Outcome& outcome,
                  const Printer& print) {
    print.Transcript(exchange.Tunnel);
    print.RequestHead(exchange.RequestHead);
    // Without an answer there is no status line, header or body, so the tunnel's transcript and
    // the request head are all there is to show.
    if (!exchange.Answered)
        return;
    // The head is put together first and printed in one call. The further newline at its end
    // stands for the empty line that closes an HTTP head.
    std::string head = HeaderText(exchange.StatusLine) + "\n";
    for (const std::string& line : exchange.HeaderLines)
        head += HeaderText(line) + "\n";
    print.Lines(Stream::Err, "< ", head + "\n");
    print.Body(Stream::Err, outcome.body);
}

// Posts the message, and as often as the retry policy allows again. The outcome is the last
// exchange's, with its hint.
Outcome Post(const Options& options, const Message& message, const Target& target,
             const Printer& print, const Surroundings& world) {
    // One client, set up once, serves all the tries of this post.
    TwkMSTeam client;
    SetUp(client, options);
    // Seeded anew in each process: with a fixed seed, jobs started together would draw the same
    // lengthening and retry in step after all.
    std::mt19937 random{std::random_device{}()};
    std::uniform_real_distribution<double> lengthening(0.0, 0.25);
    HintContext context{target.kind,
                        UrlHasParameter(*target.url, "sig"),
                        WorkflowsGuide(),
                        options.proxy.has_value(),
                        {}};
    // The first of these names that is set and not empty wins, and an empty variable is passed
    // over. Only the name is kept for the hint, not the value.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        if (const auto value = world.environment(name); value && !value->empty()) {
            context.environmentProxy = name;
            break;
        }
    const RetryPolicy policy{options.retries, options.retryServerErrors};
    for (unsigned attempt = 1;; ++attempt) {
        // Made afresh in each round, so that nothing from an earlier answer is left in the
        // exchange that is judged next.
        wknet::HttpExchange exchange;
        const std::string result = client.SendCard(*target.url, message.document, exchange);
        // Judge has to come before Hint, which reads the outcome. The attempt's number is set
        // before either return below, so the outcome handed back says how many tries were made.
        Outcome outcome = Judge(exchange, result);
        outcome.hint = Hint(exchange, outcome, context);
        outcome.attempts = static_cast<int>(attempt);
        if (options.verbose)
            ShowExchange(exchange, outcome, print);
        // With 2 retries, attempts 1 and 2 may be followed by another and attempt 3 returns here
        // whatever happened. Since this test comes first, the "not retried" line below appears
        // only when a retry was still left.
        if (attempt > policy.retries)
            return outcome;
        const auto reason = RetryReason(exchange, outcome, result, policy);
        if (!reason) {
            if (outcome.waitTooLong)
                print.Line(Stream::Err,
                           "not retried: the service asks to wait longer than --retry waits (at "
                           "most " +
                               std::to_string(kLongestRetryWait) + " s)");
            return outcome;
        }
        // The number of the attempt just made is also the number of the retry to come: after
        // attempt 1, RetryWait gets 1 and starts from one second. With 2 retries the line printed
        // next then says "attempt 2 of 3".
        const auto wait = RetryWait(attempt, outcome.retryAfter, lengthening(random));
        print.Line(Stream::Err, "retrying in " + SecondsText(wait) + " (attempt " +
                                    std::to_string(attempt + 1) + " of " +
                                    std::to_string(policy.retries + 1) + "): " + *reason);
        world.wait(wait);
    }
}

nlohmann::json OutcomeJson(const RunResult& result, const Printer& print, bool quiet) {
    // A run that posted nothing gets a default Outcome, so the fields below can be read without
    // further tests.
    const Outcome outcome = result.exchange.value_or(Outcome{});
    // Status, status line and body size are null when no answer came, which a reader can tell from
    // an empty answer: that one has a null body but a body_bytes of 0.
    const bool answered = result.exchange && outcome.kind != Kind::Failed;
    nlohmann::json list = nlohmann::json::array();
    for (const Finding& finding : result.findings)
        if (finding.error || !quiet)
            list.push_back({{"level", LevelName(finding)}, {"text", finding.text}});
    // These keys are present in every object, null where there is nothing to say. Only "steps",
    // "document" and "help" are added when they have content.
    nlohmann::json object = {
        {"outcome", result.outcome},
        {"exit", result.code},
        {"line", nullptr},
        {"status", answered ? nlohmann::json(outcome.status) : nlohmann::json()},
        {"status_line", answered ? nlohmann::json(outcome.statusLine) : nlohmann::json()},
        {"body", answered && !outcome.body.empty() ? nlohmann::json(print.ShownBody(outcome.body))
                                                   : nlohmann::json()},
        {"body_bytes", answered ? nlohmann::json(outcome.body.size()) : nlohmann::json()},
        {"retry_after",
         outcome.retryAfter ? nlohmann::json(*outcome.retryAfter) : nlohmann::json()},
        {"hint", outcome.hint && !quiet ? nlohmann::json(*outcome.hint) : nlohmann::json()},
        {"findings", std::move(list)},
        {"attempts", outcome.attempts},
        {"format", result.format ? nlohmann::json(*result.format) : nlohmann::json()},
    };
    // The last line is the result and those before it are the steps: a successful Reach has
    // "Reachable: nothing was sent." as its line and the name lookup among the steps. Without
    // lines, the summary, the first error and the first note are tried in that order, and if there
    // is none of them "line" stays null.
    if (!result.lines.empty()) {
        object["line"] = result.lines.back();
        if (result.lines.size() > 1)
            object["steps"] =
                std::vector<std::string>(result.lines.begin(), result.lines.end() - 1);
    } else if (result.summary) {
        object["line"] = *result.summary;
    } else if (!result.errors.empty()) {
        object["line"] = result.errors.front();
    } else if (!result.notes.empty()) {
        object["line"] = result.notes.front();
    }
    if (result.document)
        object["document"] = *result.document;
    if (result.help)
        object["help"] = *result.help;
    return object;
}

} // namespace

// The "error: " prefix is added here, so callers pass the bare text.
RunResult Failed(std::string outcome, int code, const std::string& text) {
    RunResult result{std::move(outcome), code};
    result.errors = {"error: " + text};
    return result;
}

// The sample option must hold a value. No name is refused here: whatever is neither "notification"
// nor "adaptive" gives the message card.
RunResult Sample(const Options& options) {
    RunResult result{"sample", kSent};
    result.summary = "The " + *options.sample + " sample, under \"document\".";
    result.document = *options.sample == "notification" ? BuildCard(NotificationSample(), 4) + "\n"
                      : *options.sample == "adaptive"   ? std::string(kSampleAdaptiveCard)
                                                        : std::string(kSampleMessageCard) + "\n";
    return result;
}

RunResult Reach(const Options& options) {
    // A connection alone sends no document: there is none to check, and nothing for --strict.
    Target target = Prepare(options);
    if (target.end)
        return std::move(*target.end);
    RunResult result{"reachable", kSent};
    result.findings = std::move(target.findings);
    TwkMSTeam client;
    SetUp(client, options);
    wknet::ConnectReport report;
    // An empty string means success. The report is read before the failure is looked at, because
    // it also tells how far a failed connection got.
    const std::string failure = client.Reach(*target.url, report);
    // The steps that went through are said before the one that did not.
    if (report.NameLookup > 0)
        result.lines.push_back("Name lookup: done at " + Milliseconds(report.NameLookup));
    // With a proxy the address is the proxy's, and the line says so. A connection time of 0 is
    // left out instead of being printed as "0.0 ms".
    if (report.ConnectionMade)
        result.lines.push_back(
            "Connection: " + report.Address + " port " + std::to_string(report.Port) +
            (options.proxy ? " (the proxy)" : "") +
            (report.Connected > 0 ? ", at " + Milliseconds(report.Connected) : std::string()));
    // The steps gathered so far are kept and the failure is put after them, which makes it the
    // "line" of --json.
    if (!failure.empty()) {
        result.outcome = "unreachable";
        result.code = kFailed;
        result.lines.push_back("Not reachable: " + failure);
        return result;
    }
    // No TLS time means no TLS line, and the certificate is spoken of only together with it.
    if (report.TlsDone > 0)
        result.lines.push_back(
            "TLS: " + (report.TlsVersion.empty() ? std::string("done") : report.TlsVersion) +
            ", at " + Milliseconds(report.TlsDone) + "; the certificate, verified, is for " +
            report.CertificateSubject + " and expires " + report.CertificateExpiry);
    result.lines.push_back("Reachable: nothing was sent.");
    return result;
}

namespace {

// How a mode that builds the document and sends nothing ends: its findings and format, and
// whether a send would have stopped (exit 1, and why).
RunResult Unsent(std::string outcome, Target& target, const Message& message,
                 const Options& options) {
    // Has to be asked before the findings are moved out below; once this function returns, the
    // target's list is no longer to be read. A stop gives kRefused although nothing was to be
    // sent, so a script learns from the exit code what a send would do.
    const auto stop = StopReason(target.findings, options);
    RunResult result{std::move(outcome), stop ? kRefused : kSent};
    if (stop)
        result.notes.push_back("A send would stop: " + *stop);
    result.findings = std::move(target.findings);
    result.format = FormatName(message.format);
    return result;
}

} // namespace

RunResult DryRun(const Options& options, const Printer& print, const Surroundings& world) {
    Target target = Prepare(options);
    if (target.end)
        return std::move(*target.end);
    const Message message = Prepared(options, print, world, target);
    RunResult result = Unsent("dry_run", target, message, options);
    // Put ahead of a "send would stop" note that Unsent may have left. The first note is also what
    // --json shows as "line", since a dry run sets neither lines nor a summary.
    result.notes.insert(result.notes.begin(),
                        "Not sent: a dry run, " + std::to_string(message.document.size()) +
                            " bytes, " + FormatText(message.format) +
                            (options.url.empty() ? " (checked as a post to a workflow webhook, "
                                                   "since no URL was given)"
                                                 : "") +
                            ".");
    result.document = message.document;
    return result;
}

RunResult Preview(const Options& options, const Printer& print, const Surroundings& world) {
    Target target = Prepare(options);
    if (target.end)
        return std::move(*target.end);
    const Message message = Prepared(options, print, world, target);
    const Run run = JudgeRun(message.document);
    std::optional<wkcards::PageConversion> conversion;
    // The page gets a conversion only when the document was converted, even if nothing was noted
    // about it. The notes are copied here, before Unsent takes the findings away.
    if (message.format == Format::Converted) {
        conversion.emplace();
        for (const Finding& finding : target.findings)
            if (finding.note)
                conversion->notes.push_back(finding.text);
    }
    // The page is written even when a send would stop; the run then still ends with kRefused.
    WritePreview(*options.preview, PreviewPage(message.document, run, conversion));
    RunResult result = Unsent("preview", target, message, options);
    result.lines = {"Preview of " + FormatText(message.format) + ", " +
                    std::to_string(message.document.size()) + " bytes, written to " +
                    *options.preview +
                    "; a workflow's default flow: " + std::string(VerdictName(run.verdict)) +
                    (run.reason.empty() ? "" : " (" + run.reason + ")") + ". Nothing was sent."};
    return result;
}

RunResult Check(const Options& options, const Printer& print, const Surroundings& world) {
    Target target = Prepare(options);
    // Only the name and the line of the early end are replaced. Its exit code and findings stay,
    // and with --json the new line takes precedence over the summary.
    if (target.end) {
        target.end->outcome = "checked";
        target.end->lines = {"The URL cannot be used; nothing could be sent."};
        return std::move(*target.end);
    }
    const Message message = Prepared(options, print, world, target);
    const std::vector<Finding>& findings = target.findings;
    // The exit code says what a send with these options would do, and so follows --strict and
    // --force. The line chosen further down describes how the service would treat the post.
    RunResult result{"checked", StopReason(findings, options) ? kRefused : kSent};
    result.format = FormatName(message.format);
    if (options.url.empty())
        result.lines.push_back("No URL: checked as a post to a workflow webhook.");
    // -q leaves the warnings out, so the summary does not point to them.
    const auto warnings = static_cast<std::size_t>(
        std::count_if(findings.begin(), findings.end(), [](const Finding& f) { return !f.error; }));
    // The order of the tests matters: past AnyError no finding is an error, so the last two texts
    // choose between notes and warnings only. Notes alone give "see the notes"; a single warning
    // among them gives "see the warnings".
    result.lines.push_back(
        findings.empty()     ? "No findings."
        : AnyError(findings)
            ? "The service would refuse this post, or its default flow fail on it or the "
              "channel not show it: a send stops (--force posts it)."
        : options.quiet ? "The service would take this post, with " + std::to_string(warnings) +
                              (warnings == 1 ? " warning" : " warnings") + " that -q leaves out."
        : std::all_of(findings.begin(), findings.end(), [](const Finding& f) { return f.note; })
            ? std::string("The service would take this post; see the notes.")
            : std::string("The service would take this post; see the warnings."));
    result.findings = findings;
    return result;
}

RunResult Send(const Options& options, const Printer& print, const Surroundings& world) {
    Target target = Prepare(options);
    if (target.end)
        return std::move(*target.end);
    const Message message = Prepared(options, print, world, target);
    // Starts out as a refused send, so a stop has only its line to add; a post overwrites the
    // outcome and the code.
    RunResult result{"not_sent", kRefused};
    result.findings = std::move(target.findings);
    // In text the findings are printed before the post, so they are read ahead of any waiting
    // between tries. The flag keeps Finish from printing them again; with --json they go into the
    // object instead.
    if (!options.json) {
        ShowFindings(result.findings, options.quiet, print);
        result.findingsShown = true;
    }
    result.format = FormatName(message.format);
    if (const auto stop = StopReason(result.findings, options)) {
        result.lines = {"Not sent: " + *stop};
        return result;
    }
    if (options.verbose)
        print.Line(Stream::Err, "* posting " + FormatText(message.format) + ", " +
                                    std::to_string(message.document.size()) + " bytes");
    Outcome outcome = Post(options, message, target, print, world);
    result.outcome = KindName(outcome.kind);
    result.code = outcome.code;
    result.lines = {outcome.line};
    // The note is for text output; OutcomeJson takes the hint from the exchange itself.
    if (outcome.hint && !options.quiet)
        result.notes = {"hint: " + *outcome.hint};
    // Moved last, because the lines above still read the outcome.
    result.exchange = std::move(outcome);
    return result;
}

int Finish(const Printer& print, const RunResult& result, bool json, bool quiet) {
    for (const std::string& error : result.errors)
        print.Line(Stream::Err, error);
    if (json) {
        print.Json(OutcomeJson(result, print, quiet));
        return result.code;
    }
    if (!result.findingsShown)
        ShowFindings(result.findings, quiet, print);
    if (result.help)
        print.Raw(*result.help);
    for (const std::string& line : result.lines)
        print.Line(Stream::Out, line);
    // Set by a send that got as far as posting, so the answer's body follows the result line on
    // standard output. With --verbose the body has also been shown on standard error.
    if (result.exchange)
        print.Body(Stream::Out, result.exchange->body);
    if (result.document)
        print.Raw(*result.document);
    for (const std::string& note : result.notes)
        print.Line(Stream::Err, note);
    return result.code;
}

} // namespace wksend
