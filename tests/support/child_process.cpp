/*
 * Starts a program, waits for it to end and hands back its exit code and what it wrote. RunChild
 * stores the input in a file of a temporary directory, gives the child that file and two more as
 * its standard streams, reads the output files once the child has ended, and removes the
 * directory. On Windows it builds one quoted UTF-16 command line and changes this process's own
 * environment while the child starts; elsewhere posix_spawn gets argument and environment arrays
 * built beforehand.
 */
#include "child_process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace wktest {
namespace {

// Binary mode keeps the bytes as the child wrote them. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned long ProcessId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

// Files rather than pipes: nothing can fill up and stall the child.
struct ChildFiles {
    std::filesystem::path base, in, out, err;
    explicit ChildFiles(const std::string& input) {
        static std::atomic<int> count{0};
        // The process id keeps test programs running side by side apart, and the atomic counter
        // does the same for calls within one process: process 812 gets wk-child-812-1, then
        // wk-child-812-2.
        base = std::filesystem::temp_directory_path() /
               ("wk-child-" + std::to_string(ProcessId()) + "-" + std::to_string(++count));
        std::filesystem::create_directories(base);
        in = base / "in";
        out = base / "out";
        err = base / "err";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a child can open it.
        std::ofstream(in, std::ios::binary) << input;
    }
};

#ifdef _WIN32
// UTF-8 to UTF-16, where a three-byte sequence may also stand for an unpaired surrogate: tests
// give arguments that way which only a UTF-16 command line can carry.
std::wstring Wide(const std::string& bytes) {
    std::wstring wide;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // The lead byte alone gives the sequence length. Nothing is validated, which is what lets
        // a surrogate's three bytes through: ED A0 80 gives 0xD, then 0x360, then 0xD800.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x3Fu >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < bytes.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3Fu);
        i += length;
        // Code points past 16 bits become a surrogate pair: U+1F600 leaves 0xF600 after the
        // subtraction, so the units are 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            wide += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(c);
        }
    }
    return wide;
}

// One argument of a command line, quoted the way the child's C runtime splits it back.
std::wstring Quoted(const std::wstring& argument) {
    // An empty argument must still be quoted, or it would vanish from the command line and shift
    // the ones after it.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote. There they are doubled and one more
        // escapes the quote itself, so one backslash and a quote become three backslashes and a
        // quote; before other characters they stay as they are.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // The closing quote follows these backslashes, so they are doubled too; otherwise the last one
    // would escape it and the argument would run on into the next.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

struct HandleCloser {
    void operator()(void* handle) const noexcept { CloseHandle(handle); }
};
using HandlePtr = std::unique_ptr<void, HandleCloser>;

HandlePtr OpenInherited(const std::filesystem::path& path, bool write) {
    // The TRUE makes the handle inheritable, which the child needs to use it as a standard stream;
    // CreateProcessW must also be told to inherit handles.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE handle = CreateFileW(path.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                                FILE_SHARE_READ, &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + path.string());
    return HandlePtr(handle);
}

// The child's environment is this process's while it starts: changed here, put back after.
class ScopedVariables {
public:
    explicit ScopedVariables(const std::vector<std::pair<std::string, std::string>>& env) {
        for (const auto& [name, value] : env) {
            const std::wstring wideName = Wide(name);
            std::optional<std::wstring> old;
            // The first call returns the size with the terminator, or 0 when the variable is not
            // set, which leaves old empty. The second returns the length without the terminator,
            // so the resize drops it.
            if (const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0)) {
                std::wstring text(size, L'\0');
                text.resize(GetEnvironmentVariableW(wideName.c_str(), text.data(), size));
                old = text;
            }
            FSaved.emplace_back(wideName, old);
            SetEnvironmentVariableW(wideName.c_str(),
                                    value.empty() ? nullptr : Wide(value).c_str());
        }
    }
    ~ScopedVariables() {
        // Undone in reverse, so that a name listed twice ends with its first saved value, the one
        // from before any change. A variable that was not set is removed again.
        for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it)
            SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }
    ScopedVariables(const ScopedVariables&) = delete;
    ScopedVariables& operator=(const ScopedVariables&) = delete;

private:
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> FSaved;
};

// The child writes its text in text mode, so its line ends are CR LF.
std::string WithLineFeeds(std::string text) {
    // After the CR is erased, the search goes on at the LF, so one CR goes per line end: CR CR LF
    // becomes CR LF. A CR without an LF after it stays.
    std::size_t at = 0;
    while ((at = text.find("\r\n", at)) != std::string::npos)
        text.erase(at, 1);
    return text;
}
#endif

} // namespace

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::string& input) {
    const ChildFiles files(input);
    ChildResult result;
#ifdef _WIN32
    // No separate application name is passed to CreateProcessW, so the program is the first word
    // of this line and needs quoting like the arguments.
    std::wstring commandLine = Quoted(Wide(program));
    for (const std::string& arg : args)
        commandLine += L" " + Quoted(Wide(arg));
    {
        // These handles close with the enclosing block. They were opened without delete sharing,
        // so one still open would keep the directory from being removed at the end.
        const HandlePtr in = OpenInherited(files.in, false);
        const HandlePtr out = OpenInherited(files.out, true);
        const HandlePtr err = OpenInherited(files.err, true);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in.get();
        startup.hStdOutput = out.get();
        startup.hStdError = err.get();
        PROCESS_INFORMATION started{};
        {
            const ScopedVariables variables(env);
            // Wine has failed a start once in a CI run, with no fault of the program's: a few
            // more tries, each failure's code kept for the message.
            std::string codes;
            // At most five tries, with waits of 200, 400, 600 and 800 ms between them. A missing
            // file or path fails at once, since waiting would not change it.
            for (int attempt = 0;; ++attempt) {
                if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   nullptr, &startup, &started))
                    break;
                const DWORD error = GetLastError();
                codes += (codes.empty() ? "" : ", ") + std::to_string(error);
                if (attempt == 4 || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                    throw std::runtime_error("cannot start " + program + " (error " + codes + ")");
                Sleep(200 * (attempt + 1));
            }
        }
        // The start returned two handles that this process owns; both are wrapped at once so that
        // they are closed on the way out.
        const HandlePtr process(started.hProcess);
        const HandlePtr thread(started.hThread);
        WaitForSingleObject(process.get(), INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        result.exitCode = static_cast<int>(code);
    }
    result.rawOut = ReadAll(files.out);
    result.out = WithLineFeeds(result.rawOut);
    result.err = WithLineFeeds(ReadAll(files.err));
#else
    // Everything the child needs is made here: a child forked from this threaded process may
    // not allocate (another thread can hold the allocator's lock, as ASan's is not released
    // across fork), and posix_spawn asks nothing of it but the opens and the exec.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto overridden = [&](const auto& variable) {
            // The '=' must follow the name directly: an override of PATH replaces PATH=/bin but
            // leaves PATHEXT=x alone.
            return text.size() > variable.first.size() && text.starts_with(variable.first) &&
                   text[variable.first.size()] == '=';
        };
        if (std::none_of(env.begin(), env.end(), overridden))
            environment.emplace_back(text);
    }
    // Inherited entries of these names were left out above, so skipping an empty value here is
    // what removes the variable.
    for (const auto& [name, value] : env)
        if (!value.empty())
            environment.push_back(name + "=" + value);
    // The pointers are taken only once environment is complete, because a growing vector moves its
    // strings and would leave them dangling. Both arrays end in a null pointer, as exec requires.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, files.in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, files.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, files.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not report through errno.
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so a failed call is repeated.
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // The exit status is only meaningful after a normal exit; a child ended by a signal gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadAll(files.out);
    result.rawOut = result.out;
    result.err = ReadAll(files.err);
#endif
    // Cleanup reports into an error code instead of throwing, so a directory that cannot be
    // deleted does not spoil the result.
    std::error_code ignored;
    std::filesystem::remove_all(files.base, ignored);
    return result;
}

} // namespace wktest
