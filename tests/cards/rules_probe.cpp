// The card rules on many documents at once, for the differential test against the renderer:
// each line of standard input a document, each line of standard output what the rules say of
// it, {"verdict": ..., "findings": [[level, text], ...]}.
#include "checks.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

int main() {
    std::ios::sync_with_stdio(false);
    for (std::string line; std::getline(std::cin, line);) {
        nlohmann::json findings = nlohmann::json::array();
        for (const wkcards::Finding& finding :
             wkcards::CheckDocument(line, wkcards::ServiceKind::Workflow))
            findings.push_back({finding.error ? "error" : "warning", finding.text});
        std::cout << nlohmann::json{{"verdict",
                                     wkcards::VerdictName(wkcards::JudgeRun(line).verdict)},
                                    {"findings", std::move(findings)}}
                         .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                  << '\n';
    }
    return 0;
}
