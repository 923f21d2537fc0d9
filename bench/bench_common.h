#pragma once

// What the benchmarks share: timing, a copy of the system's trust store that also trusts a test
// CA, and starting a program with its output thrown away.

#include "loopback_server.h"
#include "test_pki.h"

#include <cstdio>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace wkbench {

using Clock = std::chrono::steady_clock;
inline const std::string kBody = "{\"text\": \"Meine Nachricht\"}";

inline double MedianMicros(std::vector<double> samples) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

inline double Time(const std::function<void()>& send) {
    const auto start = Clock::now();
    send();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The system's roots and one more, as a bundle file and as a hashed directory.
struct SystemStoreCopy {
    std::filesystem::path directory;
    std::filesystem::path bundle;

    explicit SystemStoreCopy(const std::string& extraPem) {
        namespace fs = std::filesystem;
        const fs::path base = fs::temp_directory_path() / ("wk-bench-" + std::to_string(getpid()));
        directory = base / "certs";
        bundle = base / "bundle.pem";
        fs::create_directories(directory);
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        std::ofstream out(bundle);
        out << std::ifstream(info->cainfo).rdbuf() << extraPem;
        for (const auto& entry : fs::directory_iterator(info->capath))
            if (entry.path().filename().string().size() == 10) // <hash>.<n>
                fs::create_symlink(fs::canonical(entry.path()),
                                   directory / entry.path().filename());
        std::ofstream(directory / wktest::TestPki::HashedName(extraPem)) << extraPem;
    }
    ~SystemStoreCopy() { std::filesystem::remove_all(directory.parent_path()); }
    SystemStoreCopy(const SystemStoreCopy&) = delete;
    SystemStoreCopy& operator=(const SystemStoreCopy&) = delete;
};

// A loopback HTTPS server with a certificate from a CA made for the run.
struct BenchServer {
    wktest::TestCredential ca = wktest::TestPki::MakeCa("Bench CA");
    wktest::TestCredential cert = wktest::TestPki::Issue(ca, {});
    wktest::LoopbackServer server{Options(cert)};
    std::string url = server.Url();

    static wktest::LoopbackServer::Options Options(const wktest::TestCredential& credential) {
        wktest::LoopbackServer::Options options;
        options.tls = wktest::LoopbackServer::Tls{credential.certPem, credential.keyPem};
        return options;
    }
};

// Runs a program found on PATH or by its path, output discarded; returns its exit code, and its
// peak resident memory in KiB and the CPU time it took in milliseconds where asked.
inline int RunQuietly(const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env = {},
                      long* peakKiB = nullptr, double* cpuMs = nullptr) {
    std::fflush(nullptr); // nothing buffered here is written again by the child
    const pid_t pid = fork();
    if (pid == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr ||
            std::freopen("/dev/null", "w", stderr) == nullptr)
            _exit(127);
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (peakKiB != nullptr)
        *peakKiB = usage.ru_maxrss;
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_usec) / 1000;
    };
    if (cpuMs != nullptr)
        *cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace wkbench
