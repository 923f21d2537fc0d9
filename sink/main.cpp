// webhook-sink: a stand-in for the chat service's workflow webhook on this machine. It answers
// each post as the service does, says what the flow would then do with it, and keeps nothing.

#include "platform.h"
#include "printer.h"
#include "server.h"
#include "service.h"

// GCC 12 sees a possible null dereference in CLI11's split() when it inlines it; a false alarm
// of the vector's reallocation path, as in webhook-send's options.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>
#pragma GCC diagnostic pop
#include <nlohmann/json.hpp>

#include <atomic>
#include <random>

namespace {

using wkgate::Printer;
using wkgate::Stream;
using namespace wksink;

// Letters and digits from the system's random source, as the service's ids and signatures are.
std::string RandomText(std::size_t length) {
    static constexpr std::string_view kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += kLetters[pick(device)];
    return text;
}

// One arrival, through a gate that hides the secrets of the URL it came to (the sink's own
// signature, or one a poster sent by mistake). Returns whether standard output took it.
bool Report(const Arrival& arrival, bool json) {
    Printer print;
    const std::string target = arrival.post.Target();
    print.Redact().AddSource(target, false);
    const std::string answer = std::to_string(arrival.answer.status) + " " + arrival.answer.reason;
    if (json) {
        print.Json(
            {{"time", ArrivalClock(arrival.time)},
             {"method", arrival.post.method},
             {"path", target},
             {"bytes", arrival.post.body.size()},
             {"answer", answer},
             {"verdict", VerdictName(arrival.run.verdict)},
             {"reason", arrival.run.reason},
             {"flow_error", arrival.run.flowError.empty() ? nlohmann::json()
                                                          : nlohmann::json(arrival.run.flowError)},
             {"document", arrival.post.body},
             {"converted",
              arrival.conversion ? nlohmann::json(arrival.conversion->document) : nlohmann::json()},
             {"conversion_notes",
              arrival.conversion ? arrival.conversion->notes : std::vector<std::string>()}});
        return print.OutputWritten();
    }
    std::string line = ArrivalClock(arrival.time) + " " + arrival.post.method + " " + target + " " +
                       std::to_string(arrival.post.body.size()) + " bytes: " + answer;
    if (arrival.run.verdict != Verdict::None)
        line +=
            "; the run: " + std::string(VerdictName(arrival.run.verdict)) +
            (arrival.run.reason.empty() ? "" : " (" + arrival.run.reason + ")") +
            (arrival.run.flowError.empty() ? "" : "; the run history: " + arrival.run.flowError);
    print.Line(Stream::Out, line);
    return print.OutputWritten();
}

} // namespace

int main(int argc, char** argv) {
    wkgate::PrepareProcess();
    // Every byte the sink prints passes this gate, as each arrival's does. It knows no secret:
    // the sink's own URLs, signature and all, are what the user needs to see.
    const Printer print;
    CLI::App app{"A stand-in for a chat channel's workflow webhook on this machine: it answers "
                 "each post as the service does and says what the flow would then do with it. "
                 "It keeps nothing on disk.",
                 "webhook-sink"};
    std::string address = "127.0.0.1";
    int port = 0;
    bool json = false, respond = false;
    Faults faults;
    double delay = 0;
    std::vector<std::string> tls;
    app.set_version_flag("--version", "webhook-sink 1.0.0.0");
    app.add_option("--port", port, "The port to listen on; 0 (the default) picks a free one")
        ->check(CLI::Range(0, 65535));
    app.add_option("--bind", address,
                   "The address to listen on (default 127.0.0.1); another than loopback lets "
                   "other machines post");
    app.add_flag("--json", json,
                 "JSON on standard output: one object with the URLs at the start, then one per "
                 "arrival");
    app.add_flag("--respond", respond,
                 "The flow has a Response action: answer 200 once the card is posted, or the "
                 "posting step's failure (502), in place of 202");
    app.add_option("--throttle", faults.throttled, "Answer the next N posts with 429")
        ->type_name("N");
    app.add_option("--retry-after", faults.retryAfter,
                   "The Retry-After of those 429s, in seconds (default 1)")
        ->check(CLI::Range(0L, 86400L));
    app.add_option("--unavailable", faults.unavailable, "Answer the next N posts with 503")
        ->type_name("N");
    app.add_option("--delay", delay, "Answer each post after this many seconds (at most 300)")
        ->check(CLI::Range(0.0, 300.0));
    app.add_option("--tls", tls, "Serve https with this certificate and key (PEM files)")
        ->expected(2)
        ->type_name("CERT KEY");
    app.footer(
        "Bounds, each for every connection however many are open: a body over 1 MiB gets 413 "
        "and is not kept; the request line and headers must arrive within 10 s of connecting, "
        "else the connection is closed, and are at most 32 KiB in 100 lines (431); the body "
        "must arrive within 30 s of them, a client that sends nothing for 10 s meanwhile "
        "getting 408; framing the sink would read otherwise than meant gets 400, 411 or 501 at "
        "once, and is never taken; a post that waits 10 s for its turn gets 503; an answer "
        "not taken in 10 s is cut; each connection carries one request and lasts at most 62 s "
        "and the --delay, besides its own post's checks. At most 1,024 connections are open at "
        "once, and requests being read hold at most 64 MiB: past either, the connection reading "
        "its request longest is cut (when none is, a new one is closed at once). No answer is "
        "over 8 MiB: ranges are ignored. The page keeps the 200 newest arrivals, at most 64 MiB "
        "of them; printing waits in a queue of 1,000 arrivals or 16 MiB, and what does not fit "
        "is not printed and is counted on the page and standard error. Nothing is written to "
        "disk. Exit codes: 0 stopped (Ctrl-C, SIGTERM: within 1 s), 2 usage, or an address, "
        "port or certificate that cannot be used, 3 output that could not be written (its "
        "reader gone).");
    std::vector<std::string> arguments = wkgate::Utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::CallForHelp&) {
        print.Raw(app.help());
        return wkgate::Leave(print.OutputWritten() ? 0 : 3);
    } catch (const CLI::CallForVersion& e) {
        print.Line(Stream::Out, e.what());
        return wkgate::Leave(print.OutputWritten() ? 0 : 3);
    } catch (const CLI::ParseError& e) {
        print.Line(Stream::Err, std::string("error: ") + e.what());
        print.Line(Stream::Err, "Run with --help for more information.");
        return wkgate::Leave(2);
    }
    Service service(RandomText(32), RandomText(43), respond, faults);
    std::optional<SinkServer::Tls> files;
    if (tls.size() == 2)
        files = SinkServer::Tls{tls[0], tls[1]};
    // Ctrl-C and a service manager's stop end the serving, from before the URLs are out: a
    // caller that stops the sink as soon as it has them gets the same end. Asked for before the
    // server starts its threads, so that the signals reach the one that waits for them.
    std::atomic<SinkServer*> serving{nullptr};
    std::atomic<bool> stopAsked{false};
    wkgate::OnStopRequest([&serving, &stopAsked] {
        stopAsked = true;
        if (SinkServer* server = serving.load())
            server->Stop();
    });
    bool lost = false, printed = true;
    try {
        SinkServer server(service,
                          {[json](const Arrival& arrival) { return Report(arrival, json); },
                           [](std::size_t count) {
                               Printer().Line(Stream::Err,
                                              std::to_string(count) +
                                                  " arrivals were not printed: standard output "
                                                  "did not take them as fast as they came.");
                           }},
                          std::chrono::milliseconds(static_cast<long long>(delay * 1000)), files);
        serving = &server;
        if (stopAsked)
            server.Stop();
        const int bound = server.Bind(address, port);
        const std::string host =
            address.find(':') != std::string::npos ? "[" + address + "]" : address;
        const std::string base =
            std::string(files ? "https" : "http") + "://" + host + ":" + std::to_string(bound);
        // With --json the output is JSON throughout: the start is an object of its own.
        if (json) {
            print.Json({{"workflow_url", base + service.WorkflowTarget()},
                        {"legacy_url", base + service.LegacyTarget()},
                        {"page", base + "/"}});
        } else {
            print.Line(Stream::Out, "Workflow URL: " + base + service.WorkflowTarget());
            print.Line(Stream::Out, "Legacy URL: " + base + service.LegacyTarget());
            print.Line(Stream::Out, "Page: " + base + "/");
        }
        if (!print.OutputWritten())
            return wkgate::Leave(3);
        server.Serve();
        serving = nullptr;
        // What is still queued gets a moment; a write nobody reads is left where it stands. With
        // the last line's moment that the server gives it as it goes, the stop takes under 1 s.
        printed = server.Flush(std::chrono::milliseconds(700));
        // Output nobody reads any more (a closed pipe) ends the sink, as the signal it ignores
        // would.
        lost = server.OutputLost();
    } catch (const std::exception& e) {
        print.Line(Stream::Err, std::string("error: ") + e.what());
        return wkgate::Leave(2);
    }
    return wkgate::Leave(lost ? 3 : 0, printed ? wkgate::Flush::Yes : wkgate::Flush::No);
}
