#pragma once

#include "message.h"
#include "outcome.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wkgate {
class Printer;
}

namespace wksend {

struct Options {
    std::string url;
    MessageRequest message;
    std::optional<std::string> sample;
    std::optional<std::string> preview; // the file to write the preview to
    bool dryRun = false;
    bool check = false;
    bool strict = false;
    bool force = false; // post although the checks found errors
    bool verbose = false;
    unsigned retries = 0;
    bool retryServerErrors = false;
    std::optional<double> timeout;
    std::optional<std::string> proxy;
    bool reach = false;
    bool json = false;
    bool quiet = false;
};

// What a run reads of the world besides its arguments, so that a test can stand in for it.
struct Surroundings {
    VariableLookup environment;                          // --var NAME, the proxy variables
    std::function<void(std::chrono::milliseconds)> wait; // between tries
};

// How a run ends: every mode returns one, and Finish prints it once, as text or as the one JSON
// object of --json.
struct RunResult {
    RunResult() = default;
    RunResult(std::string outcomeName, int exitCode)
        : outcome(std::move(outcomeName))
        , code(exitCode) {}

    std::string outcome; // as --json names it: "delivered", "usage", "checked", ...
    int code = kFailed;
    // Standard output's lines in text; with --json the last is "line" and the ones before it
    // "steps".
    std::vector<std::string> lines;
    // Standard error's lines in text, after the output (a hint, a dry run's line).
    std::vector<std::string> notes;
    // What went wrong, on standard error in text and with --json alike; with --json the first is
    // also the "line" where there are no lines above.
    std::vector<std::string> errors;
    std::optional<std::string> summary; // with --json, the line where there are no lines
    std::vector<wkcards::Finding> findings;
    bool findingsShown = false;          // already on standard error, before a send
    std::optional<Outcome> exchange;     // a send's last exchange
    std::optional<std::string> document; // the bytes a dry run would post, or a sample
    std::optional<std::string> format;   // what was built: "card", "text" or "file"
    std::optional<std::string> help;     // the options' text
};

// A run that ends on an error before it has an outcome.
RunResult Failed(std::string outcome, int code, const std::string& text);

// The modes. Each takes the parsed options and returns the run's end.
RunResult Sample(const Options& options);
RunResult Reach(const Options& options);
RunResult DryRun(const Options& options, const wkgate::Printer& print, const Surroundings& world);
RunResult Preview(const Options& options, const wkgate::Printer& print, const Surroundings& world);
RunResult Check(const Options& options, const wkgate::Printer& print, const Surroundings& world);
RunResult Send(const Options& options, const wkgate::Printer& print, const Surroundings& world);

// Prints the run's end, through the printer's gate, and returns its exit code.
int Finish(const wkgate::Printer& print, const RunResult& result, bool json, bool quiet);

} // namespace wksend
