#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wksend {

// A webhook URL is a credential. Everything the program prints goes through Apply, which puts
// a stand-in for each secret the URL carries: the user and password, the "sig" and "sp" query
// values, and all but the start of the path's long identifiers.
class Redactor {
public:
    explicit Redactor(std::string_view url);
    std::string Apply(std::string_view text) const;

private:
    void Hide(std::string secret, std::string shown);

    std::vector<std::pair<std::string, std::string>> FSecrets; // longest first
};

} // namespace wksend
