#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wkgate {

// What differs between the systems the programs run on, in one place: the process's edges.

// Before anything else: a closed pipe must not end the process by a signal (a write to it then
// fails, and the run says so); on Windows, standard input is read as bytes.
void PrepareProcess();

// The command line as UTF-8, whatever the system's code page.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// An environment variable as UTF-8, whatever the system's code page; read wide on Windows, so
// that no letter outside the ANSI code page becomes '?'.
std::optional<std::string> EnvironmentValue(const std::string& name);

// Calls `stop` once the user or a service manager asks the process to stop: Ctrl-C or SIGTERM,
// and on Windows Ctrl-Break or the console's closing too. Called before any other thread starts,
// so that on POSIX systems every thread leaves those signals to the one that waits for them.
void OnStopRequest(std::function<void()> stop);

// The local time of a moment, as localtime_r gives it where there is one.
std::tm LocalTime(std::time_t moment);

// Ends the process with the code, its output flushed. The libraries' clean-up at exit (OpenSSL's,
// above all) only frees what the system takes back anyway, and costs each send about a
// millisecond; a sanitizer build returns, so that its leak check runs. Flush::No is for output
// that a thread is still writing and nobody reads: flushing would wait for that write, so the
// process ends at once, in every build.
enum class Flush { Yes, No };
int Leave(int code, Flush flush = Flush::Yes);

} // namespace wkgate
