#pragma once

#include "curl_easy.h"

#include <string>
#include <string_view>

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

    // Throws EIdException saying what is wrong with the URL.
    static UrlTarget Parse(std::u16string_view url);
};

} // namespace wknet
