#include "platform.h"

#include "text_codec.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace wkgate {
namespace {

using wknet::TextCodec;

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
#endif

} // namespace

void PrepareProcess() {
#ifdef _WIN32
    // A card from standard input goes out byte for byte, CR LF and all. Without a standard input
    // handle there is no descriptor, and the C runtime would stop the process for a -2 here.
    if (const int in = _fileno(stdin); in >= 0)
        (void)_setmode(in, _O_BINARY);
#else
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    // Windows hands main its arguments in the ANSI code page, which loses what it cannot show;
    // the wide command line has them whole.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide != nullptr && i < count; ++i)
        arguments.push_back(ArgumentBytes(reinterpret_cast<const char16_t*>(wide[i])));
    LocalFree(wide);
    return arguments;
#else
    return std::vector<std::string>(argv, argv + argc);
#endif
}

std::optional<std::string> EnvironmentValue(const std::string& name) {
#ifdef _WIN32
    const wchar_t* value =
        _wgetenv(reinterpret_cast<const wchar_t*>(TextCodec::Utf8ToUtf16(name).c_str()));
    if (value == nullptr)
        return std::nullopt;
    return TextCodec::Utf16ToUtf8(reinterpret_cast<const char16_t*>(value));
#else
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
#endif
}

#ifdef _WIN32
namespace {
std::function<void()> stopRequested;
BOOL WINAPI OnConsoleStop(DWORD) {
    static std::once_flag once;
    std::call_once(once, [] { stopRequested(); });
    return TRUE;
}
} // namespace

void OnStopRequest(std::function<void()> stop) {
    stopRequested = std::move(stop);
    SetConsoleCtrlHandler(OnConsoleStop, TRUE);
}

std::tm LocalTime(std::time_t moment) {
    std::tm local{};
    localtime_s(&local, &moment);
    return local;
}
#else
void OnStopRequest(std::function<void()> stop) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::thread([stops, stop = std::move(stop)] {
        int signal = 0;
        sigwait(&stops, &signal);
        stop();
    }).detach();
}

std::tm LocalTime(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    return local;
}
#endif

int Leave(int code, Flush flush) {
    if (flush == Flush::No)
        std::_Exit(code);
#ifndef WK_SANITIZED
    std::fflush(nullptr);
    std::_Exit(code);
#endif
    return code;
}

} // namespace wkgate
