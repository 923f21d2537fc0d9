// Runs a program on a console of its own and prints, as UTF-8 on its own standard output, the
// program's exit code on the first line, whether it left the console's code page as it found it
// on the second, and then what the console shows, a line per row: what a user at a Windows
// console would read.
//
// With --no-handles first, the program starts with no standard handles at all (as from a
// service or a scheduled task), and only the exit line is printed.
//
// Usage: console_probe [--no-handles] program [arguments...]

#include <windows.h>

#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    return bytes;
}

int Fail(HANDLE report, const char* what) {
    const std::string line = std::string("console_probe: ") + what + " failed, error " +
                             std::to_string(GetLastError()) + "\n";
    DWORD written = 0;
    WriteFile(report, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // The pipe the caller reads, kept: a new console takes over the standard handles.
    const HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
    const bool noHandles = argc > 1 && std::wstring(argv[1]) == L"--no-handles";
    if (noHandles) {
        --argc;
        ++argv;
    }
    if (argc < 2)
        return Fail(report, "usage");
    FreeConsole();
    if (!AllocConsole())
        return Fail(report, "AllocConsole");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE screen =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (screen == INVALID_HANDLE_VALUE)
        return Fail(report, "CreateConsoleScreenBuffer");
    // Wide enough that no line the program prints wraps.
    if (!SetConsoleScreenBufferSize(screen, COORD{1000, 200}))
        return Fail(report, "SetConsoleScreenBufferSize");

    const UINT codePage = GetConsoleOutputCP();
    std::wstring command;
    for (int i = 1; i < argc; ++i)
        command += std::wstring(i > 1 ? L" \"" : L"\"") + argv[i] + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = noHandles ? nullptr : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = noHandles ? nullptr : screen;
    startup.hStdError = noHandles ? nullptr : screen;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
        return Fail(report, "CreateProcessW");
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        return Fail(report, "waiting for the program");
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    if (noHandles) {
        const std::string line = "exit " + std::to_string(exitCode) + "\n";
        DWORD written = 0;
        WriteFile(report, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        return 0;
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen, &info))
        return Fail(report, "GetConsoleScreenBufferInfo");
    std::wstring shown = L"exit " + std::to_wstring(exitCode) + L"\n";
    shown += GetConsoleOutputCP() == codePage
                 ? L"code page kept\n"
                 : L"code page changed to " + std::to_wstring(GetConsoleOutputCP()) + L"\n";
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, line.data(), static_cast<DWORD>(line.size()),
                                    COORD{0, row}, &read);
        line.resize(read);
        line.erase(line.find_last_not_of(L' ') + 1);
        shown += line + L"\n";
    }
    const std::string bytes = Utf8(shown);
    DWORD written = 0;
    WriteFile(report, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    return 0;
}
