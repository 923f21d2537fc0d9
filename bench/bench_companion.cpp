// One send with webhook-send against the same post with the curl command-line tool: both with
// system trust (a copy of the system's store that also trusts the bench CA: webhook-send takes
// its hashed directory, curl the bundle and directory it would take by default), the same
// loopback HTTPS server, alternating round by round. Each is a process per send, as a user or
// a CI job runs them.
//
// The same for a card that webhook-send builds from its options, against curl posting the same
// bytes.
//
// Given another webhook-send (another build, to compare two), each round runs it too, and the
// report gives both ratios from the same run.
//
// Usage: bench_companion [rounds [other-webhook-send]]

#include "bench_common.h"
#include "compose.h"

#include <cstdio>

using namespace wkbench;

namespace {

struct Pair {
    std::vector<double> companion, other, tool;
};

double TimeSend(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& url, const SystemStoreCopy& store) {
    std::vector<std::string> command = {program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back(url);
    return Time([&] {
        if (RunQuietly(command, {{"SSL_CERT_DIR", store.directory}}) != 0)
            std::fprintf(stderr, "%s failed\n", program.c_str());
    });
}

// One round of each: webhook-send with its arguments (and the other build's, if any, first in
// every other round: the second of two like runs is the faster by a few percent), curl posting
// `body`.
void Round(Pair& pair, const std::vector<std::string>& arguments, const std::string& body,
           const std::string& url, const SystemStoreCopy& store, const std::string& other,
           bool otherFirst) {
    if (!other.empty() && otherFirst)
        pair.other.push_back(TimeSend(other, arguments, url, store));
    pair.companion.push_back(TimeSend(WK_SEND_PROGRAM, arguments, url, store));
    if (!other.empty() && !otherFirst)
        pair.other.push_back(TimeSend(other, arguments, url, store));
    pair.tool.push_back(Time([&] {
        if (RunQuietly({"curl", "--silent", "--output", "/dev/null", "--noproxy", "*", "--cacert",
                        store.bundle, "--capath", store.directory, "--header",
                        "Content-Type: application/json; charset=utf-8", "--data-binary", body,
                        url}) != 0)
            std::fputs("curl tool send failed\n", stderr);
    }));
}

void Report(const char* what, const Pair& pair) {
    const double c = MedianMicros(pair.companion), t = MedianMicros(pair.tool);
    std::printf("%s\n", what);
    std::printf("  median per send, webhook-send:       %8.0f us\n", c);
    std::printf("  median per send, curl tool:          %8.0f us\n", t);
    std::printf("  ratio webhook-send / curl tool:      %.3f\n", c / t);
    if (!pair.other.empty()) {
        const double o = MedianMicros(pair.other);
        std::printf("  median per send, the other build:    %8.0f us\n", o);
        std::printf("  ratio the other build / curl tool:   %.3f\n", o / t);
    }
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 100;
    const std::string other = argc > 2 ? argv[2] : "";
    const BenchServer bench;
    const SystemStoreCopy store(bench.ca.certPem);

    // A card built from options, against curl posting the same bytes.
    wkcards::CardRequest card;
    card.title = "Build 128 failed on main";
    card.style = "attention";
    card.text = "The test stage failed.";
    card.facts = {"Branch=main", "Commit=4f2c9e1"};
    card.links = {"Open the build=https://example.com/builds/128"};
    const std::vector<std::string> cardArguments = {
        "--title", *card.title,   "--style", *card.style,      "--text", *card.text,
        "--fact",  "Branch=main", "--fact",  "Commit=4f2c9e1", "--link", card.links[0]};
    const std::string cardBody = wkcards::BuildCard(card);

    Pair plain, built;
    for (int round = 0; round < rounds; ++round) {
        Round(plain, {}, kBody, bench.url, store, other, round % 2 == 1);
        Round(built, cardArguments, cardBody, bench.url, store, other, round % 2 == 1);
    }
    std::printf("rounds: %d\n", rounds);
    Report("the test message:", plain);
    Report("a card built from options:", built);
    return 0;
}
