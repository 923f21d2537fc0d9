// webhook-send: posts one message to a webhook through the same client as the window, then says
// in one line what happened and exits with a code a shell can act on.

#include "checks.h"
#include "classMSTeam.h"
#include "http_client.h"
#include "outcome.h"
#include "redact.h"
#include "sample_card.h"
#include "samples.h"
#include "text_codec.h"

#include <CLI/CLI.hpp>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace wksend;
using wknet::TextCodec;

constexpr long kLongestWait = 60;
constexpr long kWaitWhenUnsaid = 5;
constexpr std::string_view kTestMessage = "Meine Nachricht";

struct UsageError {
    std::string text;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        char32_t least = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, cp = b & 0x1F, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, cp = b & 0x0F, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, cp = b & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= bytes.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string ReadAll(std::istream& in, const std::string& what) {
    std::string bytes;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        throw UsageError{"cannot read " + what};
    return bytes;
}

std::string ReadDocument(const std::string& file) {
    const std::string what =
        file == "-" ? std::string("the card on standard input") : "the card file \"" + file + "\"";
    std::string bytes;
    if (file == "-") {
        bytes = ReadAll(std::cin, what);
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw UsageError{"cannot read " + what};
        bytes = ReadAll(in, what);
    }
    if (!IsUtf8(bytes))
        throw UsageError{what + " is not valid UTF-8; nothing was sent"};
    return bytes;
}

void PrintLines(std::ostream& out, std::string_view prefix, std::string_view text,
                const Redactor& redact) {
    std::istringstream lines(redact.Apply(text));
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with('\r'))
            line.pop_back();
        out << prefix << line << '\n';
    }
}

// An answer's body, ended by a line break whether or not it had one.
void PrintBody(std::ostream& out, const std::string& body, const Redactor& redact) {
    if (!body.empty())
        out << redact.Apply(body) << (body.ends_with('\n') ? "" : "\n");
}

void ShowExchange(const wknet::HttpExchange& exchange, const Outcome& outcome,
                  const Redactor& redact) {
    PrintLines(std::cerr, "> ", exchange.RequestHead, redact);
    if (!exchange.Answered)
        return;
    std::string head = exchange.StatusLine + "\n";
    for (const std::string& line : exchange.HeaderLines)
        head += line + "\n";
    PrintLines(std::cerr, "< ", head + "\n", redact);
    PrintBody(std::cerr, outcome.body, redact);
}

int Run(int argc, char** argv) {
    CLI::App app{"Posts a message to a chat channel's incoming webhook and says what happened.",
                 "webhook-send"};
    app.set_version_flag("--version", "webhook-send 1.0.0.0");
    app.footer("The URL can also come from the WEBHOOK_URL environment variable, which keeps it\n"
               "out of shell history and process lists. Exit codes: 0 delivered or accepted,\n"
               "1 refused, 2 usage, 3 failed before or during the exchange, 4 throttled.");
    std::string url;
    app.add_option("URL", url, "The webhook URL")->envname("WEBHOOK_URL");
    std::optional<std::string> text;
    std::optional<std::string> card;
    auto* textOption =
        app.add_option("--text", text, "Post this text as a message, as \"Send Message\" does");
    app.add_option("--card", card, "Post this file's text unchanged; - for standard input")
        ->excludes(textOption);
    std::optional<std::string> sample;
    app.add_option("--sample", sample, "Print a built-in document and exit")
        ->check(CLI::IsMember({"messagecard", "adaptive"}));
    bool check = false;
    bool strict = false;
    bool verbose = false;
    unsigned retries = 0;
    app.add_flag("--check", check,
                 "Check the URL and the document, print what was found, send "
                 "nothing; exit 1 when the service would refuse the post");
    app.add_flag("--strict", strict, "Send nothing when a check finds anything");
    app.add_option("--retry", retries, "When throttled (429), wait and try again, up to N times")
        ->check(CLI::Range(0u, 100u));
    app.add_flag("-v,--verbose", verbose,
                 "Show the request and the answer on standard error, secrets hidden");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "error: " << e.what() << "\nRun with --help for more information.\n";
        return kUsage;
    }

    if (sample) {
        std::cout << (*sample == "adaptive" ? kSampleAdaptiveCard : kSampleMessageCard)
                  << (*sample == "adaptive" ? "" : "\n");
        return kSent;
    }
    if (url.empty())
        throw UsageError{"no webhook URL: give it as an argument or in WEBHOOK_URL"};
    const Redactor redact(url);
    // What the client sends, and its UTF-8 bytes for the checks.
    std::u16string body;
    std::string document;
    if (card) {
        document = ReadDocument(*card);
        body = TextCodec::Utf8ToUtf16(document);
    } else {
        const std::string message = text.value_or(std::string(kTestMessage));
        if (!IsUtf8(message))
            throw UsageError{"the text is not valid UTF-8; nothing was sent"};
        body = TwkMSTeam::MessageDocument(TextCodec::Utf8ToUtf16(message));
        document = TextCodec::Utf16ToUtf8(body);
    }

    std::vector<Finding> findings = CheckUrl(url);
    for (Finding& finding : CheckDocument(document, KindOf(url)))
        findings.push_back(std::move(finding));
    for (const Finding& finding : findings)
        std::cerr << (finding.error ? "error: " : "warning: ") << redact.Apply(finding.text)
                  << '\n';
    const bool refusable = std::any_of(findings.begin(), findings.end(),
                                       [](const Finding& finding) { return finding.error; });
    if (check) {
        std::cout << (findings.empty() ? "No findings."
                      : refusable      ? "The service would refuse this post."
                                       : "The service would take this post; see the warnings.")
                  << '\n';
        return refusable ? kRefused : kSent;
    }
    if (strict && !findings.empty()) {
        std::cout << "Not sent: --strict, and the checks found " << findings.size()
                  << (findings.size() == 1 ? " thing.\n" : " things.\n");
        return kRefused;
    }

    TwkMSTeam client;
    client.SetWebhookUrl(TextCodec::Utf8ToUtf16(url));
    Outcome outcome;
    for (unsigned attempt = 0;; ++attempt) {
        wknet::HttpExchange exchange;
        const std::u16string result = client.SendCard(body, exchange);
        outcome = Judge(exchange, result);
        if (verbose)
            ShowExchange(exchange, outcome, redact);
        if (outcome.code != kThrottled || attempt >= retries)
            break;
        const long wait = std::min(outcome.retryAfter.value_or(kWaitWhenUnsaid), kLongestWait);
        std::cerr << "Throttled; waiting " << wait << " s before retry " << attempt + 1 << " of "
                  << retries << ".\n";
        std::this_thread::sleep_for(std::chrono::seconds(wait));
    }
    std::cout << redact.Apply(outcome.line) << '\n';
    PrintBody(std::cout, outcome.body, redact);
    return outcome.code;
}

#ifdef _WIN32
// An argument as UTF-8, where an unpaired surrogate keeps its own three bytes instead of becoming
// U+FFFD: the checks then refuse it, as they refuse invalid UTF-8 on other systems, rather than
// send something other than what was typed.
std::string ArgumentBytes(std::u16string_view text) {
    const auto isLow = [](char16_t unit) { return unit >= 0xDC00 && unit < 0xE000; };
    std::string bytes;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool high = c >= 0xD800 && c < 0xDC00;
        if (high && i + 1 < text.size() && isLow(text[i + 1])) {
            ++i;
        } else if (high || isLow(c)) {
            bytes += TextCodec::Utf16ToUtf8(text.substr(start, i - start));
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
            start = i + 1;
        }
    }
    return bytes + TextCodec::Utf16ToUtf8(text.substr(start));
}

// Windows hands main its arguments in the ANSI code page, which loses what it cannot show; the
// wide command line has them whole.
std::vector<std::string> Utf8Arguments() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide != nullptr && i < count; ++i)
        arguments.push_back(ArgumentBytes(reinterpret_cast<const char16_t*>(wide[i])));
    LocalFree(wide);
    return arguments;
}
#endif

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // A card from standard input goes out byte for byte, CR LF and all; what is printed is UTF-8.
    _setmode(_fileno(stdin), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> arguments = Utf8Arguments();
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    argc = static_cast<int>(pointers.size());
    pointers.push_back(nullptr);
    argv = pointers.data();
#endif
    try {
        return Run(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "error: " << e.text << '\n';
        return kUsage;
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << '\n';
        return kFailed;
    }
}
