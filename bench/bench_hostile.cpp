// What webhook-send's own work on an answer costs when the answer is hostile, against a plain
// answer of the same size: the peak memory and the time of a whole run, medians over rounds
// that alternate the answers. Hostile answers, each just under the 16 MiB the client reads:
//   echo     the URL's sig, over and over (the redaction)
//   nesting  "[" with a JSON content type (the hint's search for an error code)
//   controls escape characters (the cleaning, which writes four characters for each)
// The goal: at most 1.25 times the memory and 3 times the time of the plain answer.
//
// Usage: bench_hostile [rounds [program]]   (program: another webhook-send, to compare builds)

#include "bench_common.h"

#include <cstdio>

using namespace wkbench;

namespace {

constexpr std::size_t kSize = 16 * 1024 * 1024 - 4096;
const std::string kSig = "Zm9vYmFyc2VjcmV0c2lnbmF0dXJlZm9vYmFyc2VjcmV0";

std::string Answer(const std::string& type, const std::string& body) {
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Repeated(const std::string& unit) {
    std::string body;
    body.reserve(kSize);
    while (body.size() + unit.size() <= kSize)
        body += unit;
    return body;
}

struct Samples {
    std::vector<double> micros, kib;
};

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 7;
    const std::string program = argc > 2 ? argv[2] : WK_SEND_PROGRAM;
    const std::vector<std::pair<std::string, std::string>> answers = {
        {"plain", Answer("text/plain", std::string(kSize, 'a'))},
        {"echo", Answer("text/plain", Repeated(kSig + " "))},
        {"nesting", Answer("application/json", std::string(kSize, '['))},
        {"controls", Answer("text/plain", std::string(kSize, '\x1b'))},
    };
    std::vector<Samples> samples(answers.size());
    wktest::LoopbackServer server;
    const std::string url = server.Url("/workflows/x?api-version=1&sig=" + kSig);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < answers.size(); ++i) {
            server.Enqueue(wktest::LoopbackServer::ReplyAndClose(answers[i].second));
            long kib = 0;
            samples[i].micros.push_back(Time([&] {
                if (RunQuietly({program, "--timeout", "60", url}, {}, &kib) != 1)
                    std::fputs("webhook-send did not end as refused\n", stderr);
            }));
            samples[i].kib.push_back(static_cast<double>(kib));
        }
    }
    const double plainMicros = MedianMicros(samples[0].micros);
    const double plainKib = MedianMicros(samples[0].kib);
    std::printf("rounds: %d, answers of %zu bytes\n", rounds, kSize);
    std::printf("%-9s %12s %12s %10s %10s\n", "answer", "time (ms)", "peak (MiB)", "time x",
                "memory x");
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const double micros = MedianMicros(samples[i].micros);
        const double kib = MedianMicros(samples[i].kib);
        std::printf("%-9s %12.1f %12.1f %10.2f %10.2f\n", answers[i].first.c_str(), micros / 1000,
                    kib / 1024, micros / plainMicros, kib / plainKib);
    }
    std::printf("goal: time x at most 3.00, memory x at most 1.25\n");
    return 0;
}
