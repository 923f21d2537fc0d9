#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wknet {
struct UrlParts;
}

namespace wksend {

// Whether a query parameter of this name holds a secret: "sp", or a name that, percent-decoded,
// contains (in any case) sig, secret, token, key, pass, pwd, auth, credential or code.
bool IsSecretParameter(std::string_view name);

// A webhook URL is a credential. Everything the program prints goes through Apply, which puts
// a stand-in for each secret the URLs it was given carry: the user and password, the values of
// query parameters whose names say they are secrets, and all but the start of the path's long
// identifiers. Where a secret stands in its URL ("sig=v", "//user:pw@") it is hidden whatever
// its length; elsewhere, as in an answer that echoes it, only when it is long enough not to be
// ordinary text as well.
class Redactor {
public:
    Redactor() = default;
    explicit Redactor(std::string_view url) { AddUrl(url); }

    // Anything that is, or may be, a webhook URL. One that cannot be read as a URL is hidden
    // whole, with its long runs of letters and digits, unless `unreadableToo` is false: for a
    // text that only may be a URL without its scheme.
    void AddUrl(std::string_view url, bool unreadableToo = true);
    std::string Apply(std::string_view text) const;

private:
    struct Rule {
        std::string secret;
        std::string shown;
        bool wholeValue; // only where nothing of a query value follows
    };
    // The secret in every form it may be printed in: as written, percent-decoded, and with its
    // bytes outside ASCII percent-encoded as the request line carries them.
    void Hide(std::string_view prefix, std::string_view secret, std::string_view shown,
              bool wholeValue = false);
    void HideEcho(std::string_view secret, std::string_view shown);
    void HideParts(const wknet::UrlParts& parts);

    std::vector<Rule> FRules; // longest first
};

} // namespace wksend
