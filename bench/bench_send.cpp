// The cost of one press's send: TwkMSTeam against a bare libcurl easy-handle POST of the same
// bytes, and against the curl command-line tool, all to the same loopback HTTPS server and
// interleaved round by round, so that the machine's noise hits each the same.
//
// Usage: bench_send [rounds]

#include "classMSTeam.h"
#include "loopback_server.h"
#include "test_pki.h"
#include "tls_handler.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct TwkMSTeamTestPeer {
    static void TrustRoots(TwkMSTeam& client, const std::string& pem) {
        client.FSSL->SetTrustedRootsPem(pem);
    }
};

namespace {

using Clock = std::chrono::steady_clock;
const std::string kBody = "{\"text\": \"Meine Nachricht\"}";

double MedianMicros(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double Time(const std::function<void()>& send) {
    const auto start = Clock::now();
    send();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// What a short program using libcurl directly would do for the same post.
void BareLibcurl(const std::string& url, const std::string& caPem) {
    CURL* curl = curl_easy_init();
    curl_slist* headers =
        curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
    curl_blob blob{const_cast<char*>(caPem.data()), caPem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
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
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("curl", "curl", "--silent", "--output", "/dev/null", "--noproxy", "*", "--cacert",
               caFile.c_str(), "--header", "Content-Type: application/json; charset=utf-8",
               "--data-binary", kBody.c_str(), url.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fputs("curl tool send failed\n", stderr);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 200;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const wktest::TestCredential ca = wktest::TestPki::MakeCa("Bench CA");
    const wktest::TestCredential cert = wktest::TestPki::Issue(ca, {});
    wktest::LoopbackServer::Options options;
    options.tls = wktest::LoopbackServer::Tls{cert.certPem, cert.keyPem};
    wktest::LoopbackServer server(options);
    const std::string url = server.Url();
    const std::string caFile = "/tmp/wk-bench-ca-" + std::to_string(getpid()) + ".pem";
    std::ofstream(caFile) << ca.certPem;
    const std::u16string url16(url.begin(), url.end());

    std::vector<double> client, bare, tool;
    for (int round = 0; round < rounds; ++round) {
        client.push_back(Time([&] {
            TwkMSTeam team;
            TwkMSTeamTestPeer::TrustRoots(team, ca.certPem);
            team.SetWebhookUrl(url16);
            team.SendMessage(u"Meine Nachricht");
        }));
        bare.push_back(Time([&] { BareLibcurl(url, ca.certPem); }));
        if (round % 10 == 0) // a process per send is slow; a tenth of the rounds will do
            tool.push_back(Time([&] { CurlTool(url, caFile); }));
    }
    std::remove(caFile.c_str());

    const double c = MedianMicros(client), b = MedianMicros(bare), t = MedianMicros(tool);
    std::printf("rounds: %d (curl tool: %zu)\n", rounds, tool.size());
    std::printf("median per send, TwkMSTeam:      %8.0f us\n", c);
    std::printf("median per send, bare libcurl:   %8.0f us\n", b);
    std::printf("median per send, curl tool:      %8.0f us\n", t);
    std::printf("ratio curl tool / bare libcurl:  %.3f\n", t / b);
    std::printf("ratio TwkMSTeam / bare libcurl:  %.3f\n", c / b);
    return 0;
}
