// webhook-send's whole run, in-process, on argument vectors built from every option (valid,
// malformed and missing values, "--opt value" and "--opt=value", URLs with and without a
// scheme, mangled ones), with secrets planted in the URL, WEBHOOK_URL, the proxy's password,
// misplaced arguments, the answers of a loopback server and the message's content. A run fails
// the search when a secret of the URLs in use shows in any byte it printed, when its exit code
// is outside 0 to 5, when a message holding one of those secrets went out, or when a post was
// tried again after an answer that says the service had it; with --json, when standard output
// is anything but the one object.
//
// Every URL it can build names 127.0.0.1: no input sends anything off this machine.

#include "fuzz_checks.h"

#include "curl_library.h"
#include "loopback_server.h"
#include "printer.h"
#include "run.h"
#include "webhook_send.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

namespace {

constexpr std::string_view kSig = "Sg5Kq2Wv9Xz";
constexpr std::string_view kEnvSig = "EnvS1gQ7rT";
constexpr std::string_view kUserPassword = "Hp4ssw0rdQ";
constexpr std::string_view kProxyPassword = "Pr0xyPassZ";
// A password with an escape that starts nothing ("%zz"), which is refused before any use.
constexpr std::string_view kBrokenPassword = "Br0k%zzPw9";
// As Basic authentication carries "puser:Pr0xyPassZ".
constexpr std::string_view kProxyBasic = "cHVzZXI6UHIweHlQYXNzWg";

// What the loopback server answers, in order; the last one again past the end.
struct Plan {
    std::mutex mutex;
    std::vector<std::string> answers;
    std::vector<long> statuses;
    std::size_t served = 0;
};
Plan gPlan;

// Answers each request from the plan; recreated now and then, so that nothing it records grows
// without bound.
std::unique_ptr<wktest::LoopbackServer> gServer;
std::size_t gRuns = 0;

wktest::LoopbackServer& Server() {
    if (!gServer || ++gRuns % 256 == 0)
        gServer = std::make_unique<wktest::LoopbackServer>();
    return *gServer;
}

void Dispatch(wktest::ServerConnection& connection) {
    if (!connection.ReadRequest())
        return;
    std::string answer;
    {
        const std::lock_guard lock(gPlan.mutex);
        if (gPlan.answers.empty())
            return;
        answer = gPlan.answers[std::min(gPlan.served, gPlan.answers.size() - 1)];
        ++gPlan.served;
    }
    connection.Write(answer);
}

std::string AnswerFor(FuzzedDataProvider& data, const std::string& path, long& status) {
    static constexpr long kStatuses[] = {200, 202, 204, 301, 400, 401, 404,
                                         407, 410, 429, 500, 502, 503, 504};
    status = data.PickValueInArray(kStatuses);
    std::string headers;
    switch (data.ConsumeIntegralInRange(0, 4)) {
    case 1:
        headers = "Retry-After: 0\r\n";
        break;
    case 2:
        headers = "Retry-After: 120\r\n";
        break;
    case 3:
        headers = "Retry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n";
        break;
    case 4:
        headers = "Content-Type: application/json\r\n";
        break;
    default:
        break;
    }
    std::string body;
    switch (data.ConsumeIntegralInRange(0, 7)) {
    case 1: // the request's target echoed, as many services do
        body = "No route for POST " + path;
        break;
    case 2:
        body = R"({"error":{"code":"DirectApiInvalidAuthorizationSignature","message":"sig )" +
               std::string(kSig) + R"( does not match"}})";
        break;
    case 3: // JSON-escaped, with its slashes escaped too
        for (const char c : path)
            body += c == '/' ? std::string("\\/") : std::string(1, c);
        break;
    case 4:
        body = "Webhook message delivery failed with error: Microsoft Teams endpoint returned "
               "HTTP error 429";
        break;
    case 5:
        body = std::string(70000, '\x1b') + std::string(kSig);
        break;
    case 6:
        body = data.ConsumeRandomLengthString(256);
        break;
    default:
        break;
    }
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A text an argument vector can carry: no NUL, which would end it.
std::string ArgumentText(FuzzedDataProvider& data, std::size_t most) {
    std::string text = data.ConsumeRandomLengthString(most);
    std::erase(text, '\0');
    return text;
}

const std::string& Pick(FuzzedDataProvider& data, const std::vector<std::string>& from) {
    return from[data.ConsumeIntegralInRange<std::size_t>(0, from.size() - 1)];
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    wknet::CurlLibrary::PrepareProcess();
    // "--card -" and "--text -" read standard input: an empty one, never a terminal's.
    if (std::freopen("/dev/null", "r", stdin) == nullptr)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    wktest::LoopbackServer& server = Server();
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    const std::string path = "/workflows/0123456789abcdef0123/triggers/manual/paths/invoke?"
                             "api-version=1&sig=" +
                             std::string(kSig);
    // Every URL names this machine: the server, or a port nobody listens on.
    const std::vector<std::string> urls = {
        "http://" + host + path,
        "HTTP://" + host + path,
        "http:\\\\" + host + path,
        "https:" + host + path,
        host + path,
        "http://hookuser:" + std::string(kUserPassword) + "@" + host + path,
        "http://" + host + path + "#token=" + std::string(kSig),
        "http://" + host + path + " ",
        "http://" + host + "/webhook?api-version=1&sig=" + std::string(kEnvSig),
        "http://127.0.0.1:1" + path,
        "http://" + host + "/legacy/webhookb2/0123456789abcdef0123@tenant/IncomingWebhook/a/b",
    };
    const std::vector<std::string> proxies = {
        "http://puser:" + std::string(kProxyPassword) + "@127.0.0.1:1",
        "http://puser:" + std::string(kBrokenPassword) + "@127.0.0.1:1",
        "http://127.0.0.1:1",
        "socks5://puser:" + std::string(kProxyPassword) + "@127.0.0.1:1",
    };
    const std::filesystem::path card =
        std::filesystem::temp_directory_path() / ("wk-fuzz-card-" + std::to_string(getpid()));
    std::ofstream(card, std::ios::binary) << data.ConsumeRandomLengthString(512);

    // The argument vector, and which of its values are the message's content.
    std::vector<std::string> args = {"webhook-send"};
    std::string planted; // the URLs and proxies given where no content goes
    std::vector<std::string> content;
    bool duplicates = false;
    const auto secretOr = [&](const std::string& text) {
        switch (data.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return text + std::string(kSig);
        case 1:
            return text + std::string(kProxyPassword);
        default:
            return text;
        }
    };
    const int count = data.ConsumeIntegralInRange(0, 10);
    for (int i = 0; i < count && data.remaining_bytes() > 0; ++i) {
        static constexpr const char* kContent[] = {"--text",    "--title", "--fact", "--link",
                                                   "--mention", "--image", "--var"};
        static constexpr const char* kValued[] = {"--retry",  "--timeout", "--style",
                                                  "--sample", "--proxy",   "--card"};
        static constexpr const char* kFlags[] = {
            "--dry-run", "--check", "--strict", "--reach",   "--json",
            "--quiet",   "-v",      "--help",   "--version", "--retry-may-duplicate",
            "--bogus",   "--",      "--force"};
        switch (data.ConsumeIntegralInRange(0, 4)) {
        case 0:
            args.push_back(Pick(data, urls));
            planted += " " + args.back();
            break;
        case 1: {
            const std::string option = data.PickValueInArray(kContent);
            // Whatever becomes of it, a value names no host but this machine.
            std::string value = option == "--var"     ? "A="
                                : option == "--image" ? "data:image/png;base64,"
                                : option == "--link"  ? "Open=http://127.0.0.1:1/"
                                                      : "Name=";
            value = secretOr(value + ArgumentText(data, 24));
            if (data.ConsumeBool()) {
                args.push_back(option + "=" + value);
            } else {
                args.push_back(option);
                args.push_back(value);
            }
            content.push_back(value);
            break;
        }
        case 2: {
            const std::string option = data.PickValueInArray(kValued);
            std::string value;
            switch (data.ConsumeIntegralInRange(0, 3)) {
            case 0: // a URL where a number or a name was wanted; a proxy only on a closed port
                value = option == "--proxy" ? Pick(data, proxies) : Pick(data, urls);
                planted += " " + value;
                break;
            case 1:
                value = Pick(data, proxies);
                planted += " " + value;
                break;
            case 2:
                value = option == "--card" ? card.string() : "2";
                break;
            default: // anything, in the --opt=value form, so that it never stands alone
                if (option == "--proxy")
                    continue;
                args.push_back(option + "=" + ArgumentText(data, 32));
                continue;
            }
            args.push_back(option);
            args.push_back(value);
            break;
        }
        case 3: {
            const std::string flag = data.PickValueInArray(kFlags);
            duplicates = duplicates || flag == "--retry-may-duplicate";
            args.push_back(data.ConsumeBool() || flag == "--" ? flag : flag + "=1");
            break;
        }
        default:
            args.push_back("--retry=" + std::to_string(data.ConsumeIntegralInRange(0, 3)));
            break;
        }
    }
    std::optional<std::string> environmentUrl;
    if (data.ConsumeBool())
        environmentUrl = Pick(data, urls);
    if (environmentUrl)
        planted += " " + *environmentUrl;
    const std::string variable = secretOr(ArgumentText(data, 16));

    {
        const std::lock_guard lock(gPlan.mutex);
        gPlan.answers.clear();
        gPlan.statuses.clear();
        gPlan.served = 0;
        for (int i = 0, n = data.ConsumeIntegralInRange(1, 4); i < n; ++i) {
            long status = 0;
            gPlan.answers.push_back(AnswerFor(data, path, status));
            gPlan.statuses.push_back(status);
        }
    }
    for (int i = 0; i < 5; ++i)
        server.Enqueue(Dispatch);

    std::string output;
    wkgate::Printer print;
    std::string standardOutput;
    print.SetSink([&](wkgate::Stream stream, std::string_view text) {
        output += text;
        if (stream == wkgate::Stream::Out)
            standardOutput += text;
        return true;
    });
    const wksend::Surroundings world{[&](const std::string& name) -> std::optional<std::string> {
                                         return name == "A" ? std::optional<std::string>(variable)
                                                            : std::nullopt;
                                     },
                                     [](std::chrono::milliseconds) {}};
    const int code = wksend::RunWebhookSend(args, environmentUrl, print, world);

    // The oracle's own reading of which secrets are the run's: those of the URLs and proxies it
    // planted where no content goes (a text the fuzzer typed that happens to hold one is no
    // URL, and shown as typed).
    const std::string& sources = planted;
    std::vector<std::string> secrets;
    for (const std::string_view secret :
         {kSig, kEnvSig, kUserPassword, kProxyPassword, kBrokenPassword})
        if (sources.find(secret) != std::string::npos)
            secrets.emplace_back(secret);
    if (sources.find(kProxyPassword) != std::string::npos)
        secrets.emplace_back(kProxyBasic);

    // What the run was, for the report of a broken promise.
    const auto show = [&] {
        std::fprintf(stderr, "arguments:");
        for (const std::string& arg : args)
            std::fprintf(stderr, " [%s]", arg.c_str());
        std::fprintf(stderr, "\ncontent:");
        for (const std::string& value : content)
            std::fprintf(stderr, " [%s]", value.c_str());
        std::fprintf(stderr, "\nWEBHOOK_URL: %s\nexit %d, %zu posts; output:\n%s\n",
                     environmentUrl.value_or("(none)").c_str(), code, gPlan.served, output.c_str());
    };
    if (code < 0 || code > 5)
        show();
    FUZZ_CHECK(code >= 0 && code <= 5);
    // With --json (before any "--"), standard output is one JSON object and nothing else.
    bool json = false;
    for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i)
        json = json || args[i] == "--json" || args[i].starts_with("--json=");
    if (json) {
        const nlohmann::json object = nlohmann::json::parse(standardOutput, nullptr, false);
        if (!object.is_object() || object.value("exit", -1) != code)
            show();
        FUZZ_CHECK(object.is_object() && object.value("exit", -1) == code);
    }
    for (const std::string& secret : secrets) {
        if (output.find(secret) != std::string::npos) {
            std::fprintf(stderr, "secret %s shown\n", secret.c_str());
            show();
            FUZZ_CHECK(output.find(secret) == std::string::npos);
        }
    }

    std::size_t served = 0;
    std::vector<long> statuses;
    {
        const std::lock_guard lock(gPlan.mutex);
        served = gPlan.served;
        statuses = gPlan.statuses;
        gPlan.answers.clear();
    }
    // A message that holds a secret of the run's URLs never goes out.
    bool held = false;
    for (const std::string& value : content)
        for (const std::string& secret : secrets)
            held = held || value.find(secret) != std::string::npos;
    if (held && served > 0)
        show();
    FUZZ_CHECK(!(held && served > 0));
    // Another try only after an answer that says the service did not take the post.
    for (std::size_t i = 1; i < served; ++i) {
        const long before = statuses[std::min(i - 1, statuses.size() - 1)];
        const bool passing = before == 429 || before == 503 ||
                             (duplicates && (before == 500 || before == 502 || before == 504));
        if (!passing) {
            std::fprintf(stderr, "tried again after %ld\n", before);
            show();
        }
        FUZZ_CHECK(passing);
    }
    if (code == 2 && served != 0)
        show();
    FUZZ_CHECK(code != 2 || served == 0);
    return 0;
}
