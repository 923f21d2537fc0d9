#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wkgate {

// Whether a query or fragment parameter of this name holds a secret: a name that,
// percent-decoded and in any case, contains one of the usual words for a signature, key, token,
// password or session ("sig", "secret", "token", "key", "pass", "pwd", "auth", "cred", "jwt",
// "hmac", "bearer", "session", "code", ...).
bool IsSecretParameter(std::string_view name);

// A webhook URL is a credential, and so is a proxy's password. The secrets are collected from
// every text that is, or may be, such a URL before anything is printed, by a scan that needs no
// URL parser (a URL the parser refuses still has its secrets): every value of a secret-named
// parameter after '?', '&', ';' or '#' (a name that, as a parser allowing spaces reads it, may
// hold spaces), up to the next separator or blank and up to the next separator alone, and every
// user and password of a "scheme://user:password@" form. For a text that is a webhook URL in use,
// the long identifiers of its path too (a legacy webhook's path is its credential).
//
// Apply puts a stand-in for each, in every form it may be printed in: as written,
// percent-decoded, percent-encoded, JSON-escaped and, for a user and password, as Basic
// authentication carries them. A secret of 8 characters or more is hidden wherever it stands; a
// shorter one wherever it stands whole (no ASCII letter or digit against either end), so that
// "sig=ab" does not rewrite every "ab" of a word. A parameter's value shorter than 4 characters
// cannot be protected by hiding it (a "1" stands in every version number): it is hidden as the
// parameter ("sig=***") and nowhere else, and Holds does not count it. Nothing else is touched.
//
// All rules are matched in one pass over the text (an Aho-Corasick automaton built once after
// the last addition), so the work is linear in the text whatever the number of secrets.
class Redactor {
public:
    Redactor();
    explicit Redactor(std::string_view url)
        : Redactor() {
        AddSource(url, true);
    }
    ~Redactor();
    Redactor(Redactor&&) noexcept;
    Redactor& operator=(Redactor&&) noexcept;

    // A text that is, or may be, a URL. `webhook`: it is the webhook URL in use (or stands where
    // one may), so the long identifiers of its path are secrets too.
    void AddSource(std::string_view text, bool webhook = false);

    std::string Apply(std::string_view text) const;
    // Whether the text holds any of the secrets, in any form Apply hides or percent-encoded in
    // part.
    bool Holds(std::string_view text) const;
    bool Empty() const noexcept { return FRules.empty(); }
    // The length of the longest form of any secret: no match that starts in a text's first N
    // bytes reaches past N plus this.
    std::size_t Longest() const noexcept;

private:
    struct Rule {
        std::string secret;
        std::string shown;
        bool held = true; // whether Holds counts it
    };
    struct Match {
        std::size_t at = 0;
        std::size_t length = 0;
        std::size_t rule = 0;
    };
    class Automaton;

    void Hide(std::string_view secret, std::string_view shown, bool held = true);
    void HideUserInfo(std::string_view text);
    void HideUserInfoAt(std::string_view text, std::size_t start);
    void HideParameters(std::string_view text);
    void HidePathIdentifiers(std::string_view text);
    const Automaton& Built() const;
    // The matches Apply replaces: leftmost, then longest, never overlapping.
    // `held`: only the rules Holds counts, and the first such match.
    std::vector<Match> Matches(std::string_view text, bool held) const;

    std::vector<Rule> FRules;
    mutable std::unique_ptr<Automaton> FAutomaton; // built at the first use after an addition
};

} // namespace wkgate
