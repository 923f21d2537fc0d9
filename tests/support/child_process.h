#pragma once

#include <string>
#include <utility>
#include <vector>

namespace wktest {

struct ChildResult {
    int exitCode = -1;  // -1: did not exit normally
    std::string out;    // with Windows' CR LF line ends as LF
    std::string rawOut; // byte for byte
    std::string err;
};

// Runs a program to its end with these arguments, the test's environment changed by `env`
// (an empty value removes the variable) and `input` on its standard input.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env = {},
                     const std::string& input = {});

} // namespace wktest
