/*
 * Cuts a URL into parts with plain searches, leaving a part empty where it is missing. Split works
 * from the front, dropping the fragment first. QueryParameters returns views into `query`, so the
 * object must outlive them unchanged.
 */
#include "url_parts.h"

#include "ascii.h"

namespace wksend {

UrlParts UrlParts::Split(std::string_view url) {
    UrlParts parts;
    url = url.substr(0, url.find('#'));
    if (const std::size_t colon = url.find("://"); colon != std::string_view::npos) {
        parts.scheme = wknet::AsciiLower(url.substr(0, colon));
        url.remove_prefix(colon + 3);
    }
    // A '?' ends the authority too: "host?a=b" has an empty path.
    const std::size_t authorityEnd = url.find_first_of("/?");
    std::string_view authority = url.substr(0, authorityEnd);
    url = authorityEnd == std::string_view::npos ? std::string_view{} : url.substr(authorityEnd);
    // The last '@' counts: "a@b:c@host" gives the user info "a@b:c".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        parts.userInfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
    }
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    // A colon inside brackets belongs to the address: "[::1]:80" loses ":80", "[::1]" stays whole.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket))
        authority = authority.substr(0, colon);
    parts.host = wknet::AsciiLower(authority);
    const std::size_t question = url.find('?');
    parts.path = url.substr(0, question);
    if (question != std::string_view::npos)
        parts.query = url.substr(question + 1);
    return parts;
}

std::vector<std::pair<std::string_view, std::string_view>> UrlParts::QueryParameters() const {
    std::vector<std::pair<std::string_view, std::string_view>> parameters;
    std::string_view rest = query;
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        std::string_view parameter = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        if (parameter.starts_with("amp;"))
            parameter.remove_prefix(4);
        // Only the first '=' separates: "a=b=c" gives "a" and "b=c". A name without one gets an
        // empty value.
        const std::size_t eq = parameter.find('=');
        parameters.emplace_back(parameter.substr(0, eq), eq == std::string_view::npos
                                                             ? std::string_view{}
                                                             : parameter.substr(eq + 1));
    }
    return parameters;
}

} // namespace wksend
