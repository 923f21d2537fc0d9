// Start-up time to the window being shown, and resident memory of the idle window: the tester
// against a minimal Qt Widgets program (and any further baselines), started in turn in the same
// run so that the machine's noise hits each alike.
//
// Usage: bench_startup <tester-probe> <minimal-probe> [other-probe ...]
// WK_BENCH_ROUNDS sets the rounds (default 40). The programs run on the platform QT_QPA_PLATFORM
// names (offscreen when unset).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads the same system-wide monotonic clock that the probe prints, so a time taken here can be
// subtracted from one taken in the child.
long long NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A negative `ms` marks a run without a complete report; `main` tests only that field.
struct Sample {
    double ms = -1;
    long rssKiB = -1;
};

// Starts the program with its stdout on a pipe, reads until the pipe closes, then reaps the child.
// If the exec fails, the output stays empty and `ms` stays -1.
Sample Run(const char* program) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    // Taken before the fork, so the figure includes process creation and loading.
    const long long start = NowNs();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    // While the parent held this write end open, `read` would never see end of file and the loop
    // would hang.
    close(pipeFds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    waitpid(pid, nullptr, 0);
    Sample sample;
    long long shown = 0;
    // Both values must parse before `ms` is set. A difference of 85,000,000 ns becomes 85.0 ms.
    if (std::sscanf(output.c_str(), "shown_ns %lld\nrss_kib %ld", &shown, &sample.rssKiB) == 2)
        sample.ms = static_cast<double>(shown - start) / 1e6;
    return sample;
}

// Needs at least one value. For an even count it takes the upper middle one: of 40, index 20.
template <typename T> T Median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Without a slash, `npos + 1` wraps to 0 and the whole text is kept.
std::string Name(const char* path) {
    const std::string text(path);
    return text.substr(text.find_last_of('/') + 1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: bench_startup <tester-probe> <minimal-probe> [other-probe ...]\n",
                   stderr);
        return 2;
    }
    const char* roundsText = std::getenv("WK_BENCH_ROUNDS");
    // Text that is not a number reads as 0 and so gives 3 rounds.
    const int rounds = roundsText ? std::max(3, std::atoi(roundsText)) : 40;
    // Set before the first fork so that each child inherits it; the report prints it too.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    const int programs = argc - 1;
    std::vector<std::vector<double>> ms(static_cast<size_t>(programs));
    std::vector<std::vector<long>> rss(static_cast<size_t>(programs));
    for (int round = 0; round < rounds; ++round) {
        for (int p = 0; p < programs; ++p) {
            const Sample s = Run(argv[p + 1]);
            if (s.ms < 0) {
                std::fprintf(stderr, "%s did not report\n", argv[p + 1]);
                return 1;
            }
            ms[static_cast<size_t>(p)].push_back(s.ms);
            rss[static_cast<size_t>(p)].push_back(s.rssKiB);
        }
    }
    std::printf("rounds: %d, platform: %s\n", rounds, std::getenv("QT_QPA_PLATFORM"));
    std::printf("%-28s %14s %14s\n", "program", "start->shown", "idle RSS");
    for (int p = 0; p < programs; ++p)
        std::printf("%-28s %11.1f ms %10ld KiB\n", Name(argv[p + 1]).c_str(),
                    Median(ms[static_cast<size_t>(p)]), Median(rss[static_cast<size_t>(p)]));
    // Index 0 is the tester and 1 the minimal program, both ensured by the argument check; further
    // baselines appear only in the table.
    std::printf("ratio RSS tester / minimal:      %.3f\n",
                static_cast<double>(Median(rss[0])) / static_cast<double>(Median(rss[1])));
    std::printf("ratio start-up tester / minimal: %.3f\n", Median(ms[0]) / Median(ms[1]));
    return 0;
}
