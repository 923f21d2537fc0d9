#include "url_target.h"

#include "curl_easy.h"
#include "http_errors.h"
#include "text_codec.h"

#include <algorithm>
#include <cctype>

namespace wknet {
namespace {

std::u16string UrlFailure(std::string_view reason) {
    return u"Invalid URL: " + TextCodec::Utf8ToUtf16(reason);
}

void Check(CURLUcode code) {
    if (code != CURLUE_OK)
        throw EIdException(UrlFailure(curl_url_strerror(code)));
}

// Returns the part, or an empty text when the URL has none.
std::string GetPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* raw = nullptr;
    const CURLUcode rc = curl_url_get(url, part, &raw, flags);
    const std::unique_ptr<char, decltype(&curl_free)> owned(raw, &curl_free);
    switch (rc) {
    case CURLUE_OK:
        return raw != nullptr ? std::string(raw) : std::string();
    case CURLUE_NO_PORT:
    case CURLUE_NO_QUERY:
    case CURLUE_NO_USER:
    case CURLUE_NO_PASSWORD:
    case CURLUE_NO_OPTIONS:
    case CURLUE_NO_FRAGMENT:
    case CURLUE_NO_HOST:
        return {};
    default:
        Check(rc);
        return {};
    }
}

// A request line must be ASCII: bytes outside it are percent-encoded in the path, query and
// fragment, while everything else stays as written. The host keeps its letters for the
// international-name conversion.
std::string EncodeNonAscii(const std::string& url) {
    const std::size_t schemeEnd = url.find("://");
    std::size_t from = 0;
    if (schemeEnd != std::string::npos) {
        from = url.find_first_of("/?#", schemeEnd + 3);
        if (from == std::string::npos)
            return url;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = url.substr(0, from);
    for (std::size_t i = from; i < url.size(); ++i) {
        const auto byte = static_cast<unsigned char>(url[i]);
        if (byte < 0x80) {
            out += url[i];
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return text;
}

} // namespace

TIdURITarget TIdURITarget::Parse(std::u16string_view url) {
    if (url.empty())
        throw EIdException(UrlFailure("the URL is empty"));
    // libcurl reads "https:/host" and "https:///host" as "https://host"; a webhook URL is
    // taken only in its plain form.
    if (const std::size_t slashes = url.find(u"://");
        slashes != std::u16string_view::npos &&
        (slashes + 3 == url.size() || url[slashes + 3] == u'/'))
        throw EIdException(UrlFailure("the URL names no host"));
    const CurlUrlPtr handle(curl_url());
    if (!handle)
        throw std::bad_alloc();
    CURLU* const u = handle.get();
    // Dot segments are the peer's business, so the path is kept as written.
    Check(curl_url_set(u, CURLUPART_URL, EncodeNonAscii(TextCodec::Utf16ToUtf8(url)).c_str(),
                       CURLU_PATH_AS_IS));

    TIdURITarget target;
    const std::string scheme = Lower(GetPart(u, CURLUPART_SCHEME));
    if (scheme != "http" && scheme != "https")
        throw EIdException(UrlFailure("the scheme \"" + scheme +
                                      "\" is not supported; only http and https URLs can be used"));
    target.Https = scheme == "https";

    std::string host;
    try {
        host = GetPart(u, CURLUPART_HOST, CURLU_PUNYCODE);
    } catch (const EIdException&) {
        // libidn2 converts by the process's locale and fails under a non-UTF-8 one.
        throw EIdException(UrlFailure("the host name cannot be converted to its ASCII form"));
    }
    if (host.empty())
        throw EIdException(UrlFailure("the URL names no host"));
    const std::string port = GetPart(u, CURLUPART_PORT);
    const bool defaultPort = port.empty() || port == (target.Https ? "443" : "80");
    target.HostHeader = defaultPort ? host : host + ":" + port;

    for (const CURLUPart part :
         {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_FRAGMENT})
        Check(curl_url_set(u, part, nullptr, 0));

    target.RequestPath = GetPart(u, CURLUPART_PATH);
    if (target.RequestPath.empty())
        target.RequestPath.push_back('/');
    if (const std::string query = GetPart(u, CURLUPART_QUERY); !query.empty())
        target.RequestPath += "?" + query;
    target.Url = GetPart(u, CURLUPART_URL);
    return target;
}

} // namespace wknet
