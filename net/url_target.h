#pragma once

#include "curl_easy.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wknet {

// A URL checked and parsed once, before anything touches the network; libcurl connects to the
// very handle that the checks looked at. Only http and https URLs that name a host get this
// far; user name, password and fragment are dropped, because nothing of them may leave the
// machine.
struct UrlTarget {
    bool Https = false;
    std::string HostHeader; // host, with ":port" when the port is not the scheme's default
    CurlUrlPtr Handle;      // the parsed URL, host in its ASCII form

    // One part of the parsed URL as libcurl will use it; empty when the URL has none.
    std::string Part(CURLUPart part) const;

    // Throws HttpError saying what is wrong with the URL.
    static UrlTarget Parse(std::string_view url);
};

// Every byte outside ASCII as %XX (upper-case hex unless asked), the rest as it is: the form
// in which a URL's path and query go into the request line.
std::string PercentEncodeNonAscii(std::string_view text, bool lowerHex = false);

// A URL's parts as libcurl reads them, nothing dropped or converted: for looking at a URL (what
// to check, what of it to hide) rather than sending to it. Any scheme is read, and spaces are
// let through; a part the URL lacks is empty.
struct UrlParts {
    std::string Scheme; // lower case
    std::string User;
    std::string Password;
    std::string Host; // lower case
    std::string Port;
    std::string Path;
    std::string Query; // without the '?'

    // Throws HttpError when libcurl cannot read it as a URL.
    static UrlParts Read(std::string_view url);

    // The query's name=value pairs, undecoded, between any of `separators`. "&amp;" from a page
    // pasted as it is still separates them.
    std::vector<std::pair<std::string_view, std::string_view>>
    QueryParameters(std::string_view separators = "&") const;
};

// A URL read once, for everything a run does with it: the text as given, its parts as written
// (what the checks look at) and the target a request goes to, or why no request can. Reading it
// needs libcurl loaded.
struct Url {
    std::string Text;
    std::optional<UrlParts> Parts;   // none when libcurl cannot read it at all
    std::optional<UrlTarget> Target; // none when no request can go to it,
    std::string Failure;             // and then why, as the HttpError of UrlTarget::Parse says

    static Url Read(std::string_view text);
};

} // namespace wknet
