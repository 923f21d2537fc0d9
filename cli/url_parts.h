#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wksend {

// A URL cut into the parts the checks and the redaction look at. Nothing is decoded or
// validated: the client does that when it sends.
struct UrlParts {
    std::string scheme;   // lower case
    std::string userInfo; // user[:password], without the '@'
    std::string host;     // lower case, brackets kept, without the port
    std::string path;
    std::string query; // without the '?'

    static UrlParts Split(std::string_view url);

    // The query's name=value pairs, undecoded. "&amp;" from a page pasted as it is still
    // separates them.
    std::vector<std::pair<std::string_view, std::string_view>> QueryParameters() const;
};

} // namespace wksend
