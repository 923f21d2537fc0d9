#pragma once

#include <string>
#include <string_view>

namespace wknet {

// What a URL turns into before anything touches the network. Only http and https URLs that name
// a host get this far; user name, password and fragment are dropped, because nothing of them
// may leave the machine.
struct TIdURITarget {
    bool Https = false;
    std::string Url;         // what libcurl connects to, in ASCII
    std::string HostHeader;  // host, with ":port" when the port is not the scheme's default
    std::string RequestPath; // path and query, as they go into the request line

    // Throws EIdException saying what is wrong with the URL.
    static TIdURITarget Parse(std::u16string_view url);
};

} // namespace wknet
