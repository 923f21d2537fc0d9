// The cost of one press's send: TwkMSTeam against a bare libcurl easy-handle POST of the same
// bytes, and against the curl command-line tool, all to the same loopback HTTPS server and
// interleaved round by round, so that the machine's noise hits each the same.
//
// Two kinds of trust. With the test CA alone, both sides trust one in-memory root. With system
// trust, the system's roots plus the test CA are laid out both ways the system keeps them: a
// bundle file and a hashed directory. A fresh bare handle left at libcurl's defaults is pointed
// at that bundle and directory in place of the system's own; TwkMSTeam, as in a real press,
// takes OpenSSL's directory (SSL_CERT_DIR here).
//
// Usage: bench_send [rounds]

#include "bench_common.h"
#include "classMSTeam.h"
#include "client_test_peer.h"
#include "loopback_server.h"
#include "test_pki.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace wkbench;

// What a short program using libcurl directly would do for the same post. With no PEM it is
// pointed at the store copy and otherwise left at libcurl's defaults.
void BareLibcurl(const std::string& url, const std::string& caPem,
                 const SystemStoreCopy* store = nullptr) {
    CURL* curl = curl_easy_init();
    curl_slist* headers =
        curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
    curl_blob blob{const_cast<char*>(caPem.data()), caPem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (store != nullptr) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, store->bundle.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, store->directory.c_str());
    } else {
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kBody.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(kBody.size()));
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    if (curl_easy_perform(curl) != CURLE_OK)
        std::fputs("bare libcurl send failed\n", stderr);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}

void CurlTool(const std::string& url, const std::string& caFile) {
    if (RunQuietly({"curl", "--silent", "--output", "/dev/null", "--noproxy", "*", "--cacert",
                    caFile, "--header", "Content-Type: application/json; charset=utf-8",
                    "--data-binary", kBody, url}) != 0)
        std::fputs("curl tool send failed\n", stderr);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 200;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const BenchServer bench;
    const wktest::TestCredential& ca = bench.ca;
    const std::string& url = bench.url;
    const std::string caFile = "/tmp/wk-bench-ca-" + std::to_string(getpid()) + ".pem";
    std::ofstream(caFile) << ca.certPem;
    const std::u16string url16(url.begin(), url.end());
    const SystemStoreCopy store(ca.certPem);
    setenv("SSL_CERT_DIR", store.directory.c_str(), 1);

    const auto press = [&](bool systemTrust) {
        TwkMSTeam team;
        if (!systemTrust)
            TwkMSTeamTestPeer::TrustRoots(team, ca.certPem);
        team.SetWebhookUrl(url16);
        if (const std::u16string result = team.SendMessage(u"Meine Nachricht"); !result.empty())
            std::fputs("TwkMSTeam send failed\n", stderr);
    };
    std::vector<double> client, bare, tool, clientSystem, bareSystem;
    // One kind of trust after the other: a 40 ms bundle load just before a send would slow
    // that send through cold caches, whichever side it is.
    for (int round = 0; round < rounds; ++round) {
        clientSystem.push_back(Time([&] { press(true); }));
        bareSystem.push_back(Time([&] { BareLibcurl(url, {}, &store); }));
    }
    for (int round = 0; round < rounds; ++round) {
        client.push_back(Time([&] { press(false); }));
        bare.push_back(Time([&] { BareLibcurl(url, ca.certPem); }));
        if (round % 10 == 0) // a process per send is slow; a tenth of the rounds will do
            tool.push_back(Time([&] { CurlTool(url, caFile); }));
    }
    std::remove(caFile.c_str());

    const double c = MedianMicros(client), b = MedianMicros(bare), t = MedianMicros(tool);
    const double cs = MedianMicros(clientSystem), bs = MedianMicros(bareSystem);
    std::printf("rounds: %d (curl tool: %zu)\n", rounds, tool.size());
    std::printf("test CA only, median per send, TwkMSTeam:     %8.0f us\n", c);
    std::printf("test CA only, median per send, bare libcurl:  %8.0f us\n", b);
    std::printf("test CA only, median per send, curl tool:     %8.0f us\n", t);
    std::printf("test CA only, ratio curl tool / bare libcurl: %.3f\n", t / b);
    std::printf("test CA only, ratio TwkMSTeam / bare libcurl: %.3f\n", c / b);
    std::printf("system trust, median per send, TwkMSTeam:     %8.0f us\n", cs);
    std::printf("system trust, median per send, bare libcurl:  %8.0f us\n", bs);
    std::printf("system trust, ratio TwkMSTeam / bare libcurl: %.3f\n", cs / bs);
    return 0;
}
