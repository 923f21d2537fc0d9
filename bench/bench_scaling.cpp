// How webhook-send's work grows with each outside input: the input is doubled several times and
// each whole run's CPU time and peak memory are measured (medians of a few runs). Work linear in
// the input shows as a growth of about 2 per doubling, and less while the fixed cost of a run
// (loading libcurl, about 25 ms and 10 MiB) still weighs; the goal is at most 2.3 at every step.
//
//   facts     --fact NAME=a@b.c, from 1,000 options on (--dry-run)
//   mentions  --mention NAME=ID, the documented form (--dry-run)
//   misplaced URLs with a sig where none was expected (a usage error quoting all of them)
//   vars      a card template with one placeholder per --var (--dry-run)
//   card      a card file of facts, from 64 KiB to the 1 MiB bound (--check)
//   depth     a card nested from 62 to 992 levels, below the 1,000 bound (--check)
//   convert   a MessageCard of sections with facts and buttons, 64 KiB to the 1 MiB bound
//             (--convert --dry-run)
//   answer    an answer of control bytes echoing the sig, from 1 MiB to 16 MiB (--json)
//
// Usage: bench_scaling [runs [program]]

#include "bench_common.h"

#include <cstdio>
#include <map>

using namespace wkbench;

namespace {

struct Measure {
    double cpuMs = 0;
    double peakMiB = 0;
};

Measure Run(const std::vector<std::string>& args) {
    long peakKiB = 0;
    Measure measure;
    RunQuietly(args, {{"WEBHOOK_URL", ""}}, &peakKiB, &measure.cpuMs);
    measure.peakMiB = static_cast<double>(peakKiB) / 1024;
    return measure;
}

std::string Scratch(const std::string& name, const std::string& content) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("wk-scaling-" + std::to_string(getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

std::string CardOfFacts(std::size_t bytes) {
    std::string facts;
    for (std::size_t i = 0; facts.size() < bytes; ++i)
        facts += (i == 0 ? "" : ",") + std::string(R"({"title":"Fact )") + std::to_string(i) +
                 R"(","value":"a value of some length"})";
    return R"({"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.)"
           R"(adaptive","content":{"type":"AdaptiveCard","version":"1.4","body":[{"type":)"
           R"("FactSet","facts":[)" +
           facts + "]}]}}]}";
}

// A MessageCard as the monitoring tools post them, grown by sections: facts, an open button and
// one that calls HTTP, so that every note and mapping is on the path.
std::string MessageCardOf(std::size_t bytes) {
    std::string sections;
    for (std::size_t i = 0; sections.size() < bytes; ++i)
        sections += (i == 0 ? "" : ",") + std::string(R"({"activityTitle":"Check )") +
                    std::to_string(i) +
                    R"( ~~failed~~","facts":[{"name":"Host","value":"web-1"},{"name":"Value",)"
                    R"("value":"97 %"}],"potentialAction":[{"@type":"OpenUri","name":"Open",)"
                    R"("targets":[{"os":"default","uri":"https://example.com/"}]},{"@type":)"
                    R"("HttpPOST","name":"Ack","target":"https://example.com/ack"}]})";
    return R"({"@type":"MessageCard","summary":"Checks","themeColor":"C4314B","sections":[)" +
           sections + "]}";
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string program = argc > 2 ? argv[2] : WK_SEND_PROGRAM;
    const std::string sig = "Zm9vYmFyc2VjcmV0c2lnbmF0dXJl";
    wktest::LoopbackServer server;
    const std::string url = server.Url("/workflows/x/triggers/manual/paths/invoke?api-version=1"
                                       "&sig=" +
                                       sig);

    // Each input: its sizes, and the arguments of a run at each size.
    using Make = std::function<std::vector<std::string>(std::size_t)>;
    const std::vector<std::size_t> counts = {1000, 2000, 4000, 8000, 16000};
    const std::vector<std::tuple<std::string, std::vector<std::size_t>, Make>> inputs = {
        {"facts", counts,
         [&](std::size_t n) {
             std::vector<std::string> args = {program, "--dry-run", "--title", "t"};
             for (std::size_t i = 0; i < n; ++i)
                 args.insert(args.end(), {"--fact", "Owner" + std::to_string(i) + "=a@b.c"});
             return args;
         }},
        {"mentions", counts,
         [&](std::size_t n) {
             std::vector<std::string> args = {program, "--dry-run", "--text", "Look"};
             for (std::size_t i = 0; i < n; ++i)
                 args.insert(args.end(), {"--mention", "Name" + std::to_string(i) + "=alice" +
                                                           std::to_string(i) + "@example.com"});
             return args;
         }},
        {"misplaced", counts,
         [&](std::size_t n) {
             std::vector<std::string> args = {program, "--check"};
             for (std::size_t i = 0; i < n; ++i)
                 args.push_back("https://h.example/p?sig=S3cr3t" + std::to_string(i));
             return args;
         }},
        {"vars", counts,
         [&](std::size_t n) {
             std::string card = R"({"type":"message","text":")";
             std::vector<std::string> args = {program, "--dry-run"};
             for (std::size_t i = 0; i < n; ++i) {
                 card += "{{V" + std::to_string(i) + "}} ";
                 args.insert(args.end(), {"--var", "V" + std::to_string(i) + "=value"});
             }
             args.insert(args.end(), {"--card", Scratch("vars" + std::to_string(n), card + "\"}")});
             return args;
         }},
        {"card",
         {64 << 10, 128 << 10, 256 << 10, 512 << 10, (1 << 20) - 4096},
         [&](std::size_t bytes) {
             return std::vector<std::string>{
                 program, "--check", "--card",
                 Scratch("card" + std::to_string(bytes), CardOfFacts(bytes - 256))};
         }},
        {"convert",
         {64 << 10, 128 << 10, 256 << 10, 512 << 10, (1 << 20) - 4096},
         [&](std::size_t bytes) {
             return std::vector<std::string>{
                 program, "--dry-run", "--convert", "--card",
                 Scratch("convert" + std::to_string(bytes), MessageCardOf(bytes - 256))};
         }},
        {"depth",
         {62, 124, 248, 496, 992},
         [&](std::size_t depth) {
             return std::vector<std::string>{
                 program, "--check", "--card",
                 Scratch("depth" + std::to_string(depth), R"({"type":"message","x":)" +
                                                              std::string(depth - 1, '[') +
                                                              std::string(depth - 1, ']') + "}")};
         }},
        {"answer",
         {1 << 20, 2 << 20, 4 << 20, 8 << 20, (16 << 20) - 4096},
         [&](std::size_t bytes) {
             std::string body;
             body.reserve(bytes);
             while (body.size() + sig.size() + 1 <= bytes)
                 body += sig + "\x1b";
             body.resize(bytes, '\x07');
             for (int i = 0; i < runs; ++i)
                 server.Enqueue(wktest::LoopbackServer::ReplyAndClose(
                     "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body));
             return std::vector<std::string>{program, "--json", "--timeout", "60", url};
         }},
    };

    std::printf("runs: %d; per input the CPU time and peak memory of a whole run at each size, "
                "and the growth from the size before\n",
                runs);
    double worst = 0;
    for (const auto& [name, sizes, make] : inputs) {
        std::printf("\n%-10s %12s %10s %8s %10s %8s\n", name.c_str(), "size", "CPU (ms)", "growth",
                    "peak (MiB)", "growth");
        Measure previous;
        for (std::size_t step = 0; step < sizes.size(); ++step) {
            const std::vector<std::string> args = make(sizes[step]);
            std::vector<double> cpu, peak;
            for (int i = 0; i < runs; ++i) {
                const Measure m = Run(args);
                cpu.push_back(m.cpuMs);
                peak.push_back(m.peakMiB);
            }
            const Measure now{MedianMicros(cpu), MedianMicros(peak)};
            if (step == 0) {
                std::printf("%-10s %12zu %10.1f %8s %10.1f %8s\n", "", sizes[step], now.cpuMs, "",
                            now.peakMiB, "");
            } else {
                const double cpuGrowth = now.cpuMs / previous.cpuMs;
                const double peakGrowth = now.peakMiB / previous.peakMiB;
                worst = std::max({worst, cpuGrowth, peakGrowth});
                std::printf("%-10s %12zu %10.1f %8.2f %10.1f %8.2f\n", "", sizes[step], now.cpuMs,
                            cpuGrowth, now.peakMiB, peakGrowth);
            }
            previous = now;
        }
    }
    std::printf("\nlargest growth per doubling: %.2f (goal: at most 2.30)\n", worst);
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        if (entry.path().filename().string().starts_with("wk-scaling-" + std::to_string(getpid())))
            std::filesystem::remove(entry.path());
    return 0;
}
