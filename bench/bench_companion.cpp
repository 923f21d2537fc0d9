// One send with webhook-send against the same post with the curl command-line tool: both with
// system trust (a copy of the system's store that also trusts the bench CA: webhook-send takes
// its hashed directory, curl the bundle and directory it would take by default), the same
// loopback HTTPS server, alternating round by round. Each is a process per send, as a user or
// a CI job runs them.
//
// Usage: bench_companion [rounds]

#include "bench_common.h"

#include <cstdio>

using namespace wkbench;

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 100;
    const BenchServer bench;
    const std::string& url = bench.url;
    const SystemStoreCopy store(bench.ca.certPem);

    std::vector<double> companion, tool;
    for (int round = 0; round < rounds; ++round) {
        companion.push_back(Time([&] {
            if (RunQuietly({WK_SEND_PROGRAM, url}, {{"SSL_CERT_DIR", store.directory}}) != 0)
                std::fputs("webhook-send failed\n", stderr);
        }));
        tool.push_back(Time([&] {
            if (RunQuietly({"curl", "--silent", "--output", "/dev/null", "--noproxy", "*",
                            "--cacert", store.bundle, "--capath", store.directory, "--header",
                            "Content-Type: application/json; charset=utf-8", "--data-binary", kBody,
                            url}) != 0)
                std::fputs("curl tool send failed\n", stderr);
        }));
    }
    const double c = MedianMicros(companion), t = MedianMicros(tool);
    std::printf("rounds: %d\n", rounds);
    std::printf("median per send, webhook-send:         %8.0f us\n", c);
    std::printf("median per send, curl tool:            %8.0f us\n", t);
    std::printf("ratio webhook-send / curl tool:        %.3f\n", c / t);
    return 0;
}
