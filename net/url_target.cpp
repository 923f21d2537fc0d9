#include "url_target.h"

#include "ascii.h"
#include "http_errors.h"
#include "text_codec.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <clocale>
#include <locale.h>
#endif

namespace wknet {
namespace {

std::string UrlFailure(std::string_view reason) {
    return "Invalid URL: " + std::string(reason);
}

void Check(CURLUcode code) {
    if (code != CURLUE_OK)
        throw HttpError(UrlFailure(CurlLibrary::Get().url_strerror(code)));
}

// Returns the part, or an empty text when the URL has none.
std::string GetPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* raw = nullptr;
    const CurlLibrary& curl = CurlLibrary::Get();
    const CURLUcode rc = curl.url_get(url, part, &raw, flags);
    const std::unique_ptr<char, decltype(curl.free)> owned(raw, curl.free);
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

// The length of the scheme the URL starts with, or 0 when it starts with none.
std::size_t SchemeLength(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == 0 || colon == std::string_view::npos || !IsAsciiAlpha(url[0]))
        return 0;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = url[i];
        if (!IsAsciiAlnum(c) && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return colon;
}

// A request line must be ASCII: bytes outside it are percent-encoded in the path, query and
// fragment, while everything else stays as written. The host keeps its letters for the
// international-name conversion.
std::string EncodeNonAscii(const std::string& url, std::size_t authorityStart) {
    const std::size_t from = url.find_first_of("/?#", authorityStart);
    if (from == std::string::npos)
        return url;
    return url.substr(0, from) + PercentEncodeNonAscii(std::string_view(url).substr(from));
}

// The host in its ASCII form (international names as "xn--" labels), whatever the process's
// locale: the letters are UTF-8 here, while libidn2 reads them in the locale's character set
// and a Windows libcurl converts none.
std::string AsciiHost(CURLU* u) {
    const std::string host = GetPart(u, CURLUPART_HOST);
    if (std::all_of(host.begin(), host.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return host; // the common case, without loading a locale or calling the system
#ifdef _WIN32
    const std::u16string wide = TextCodec::Utf8ToUtf16(host);
    wchar_t ascii[256];
    const int length = IdnToAscii(0, reinterpret_cast<const wchar_t*>(wide.data()),
                                  static_cast<int>(wide.size()), ascii, 256);
    if (length <= 0)
        throw HttpError("no ASCII form");
    return TextCodec::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(ascii),
                                                      static_cast<std::size_t>(length)));
#else
    // For this thread only, and only for the conversion.
    struct Utf8Characters {
        locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
        locale_t previous = utf8 != locale_t{} ? uselocale(utf8) : locale_t{};
        ~Utf8Characters() {
            if (utf8 != locale_t{}) {
                uselocale(previous);
                freelocale(utf8);
            }
        }
    } scope;
    return GetPart(u, CURLUPART_HOST, CURLU_PUNYCODE);
#endif
}

CurlUrlPtr NewUrl() {
    CurlUrlPtr url(CurlLibrary::Get().url());
    if (!url)
        throw std::bad_alloc();
    return url;
}

} // namespace

std::string PercentEncodeNonAscii(std::string_view text, bool lowerHex) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += '%';
            out += HexDigit(byte >> 4, !lowerHex);
            out += HexDigit(byte, !lowerHex);
        }
    }
    return out;
}

UrlParts UrlParts::Read(std::string_view url) {
    const CurlUrlPtr handle = NewUrl();
    CURLU* const u = handle.get();
    const std::string text(url);
    Check(CurlLibrary::Get().url_set(u, CURLUPART_URL, text.c_str(),
                                     CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS |
                                         CURLU_ALLOW_SPACE));
    UrlParts parts;
    parts.Scheme = AsciiLower(GetPart(u, CURLUPART_SCHEME));
    parts.User = GetPart(u, CURLUPART_USER);
    parts.Password = GetPart(u, CURLUPART_PASSWORD);
    parts.Host = AsciiLower(GetPart(u, CURLUPART_HOST));
    parts.Port = GetPart(u, CURLUPART_PORT);
    parts.Path = GetPart(u, CURLUPART_PATH);
    parts.Query = GetPart(u, CURLUPART_QUERY);
    return parts;
}

std::vector<std::pair<std::string_view, std::string_view>>
UrlParts::QueryParameters(std::string_view separators) const {
    std::vector<std::pair<std::string_view, std::string_view>> parameters;
    std::string_view rest = Query;
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of(separators);
        std::string_view parameter = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (parameter.starts_with("amp;"))
            parameter.remove_prefix(4);
        const std::size_t eq = parameter.find('=');
        parameters.emplace_back(parameter.substr(0, eq), eq == std::string_view::npos
                                                             ? std::string_view{}
                                                             : parameter.substr(eq + 1));
    }
    return parameters;
}

Url Url::Read(std::string_view text) {
    Url url;
    url.Text = std::string(text);
    try {
        url.Parts = UrlParts::Read(text);
    } catch (const HttpError&) {
        // Then only the target's reading can say what is wrong.
    }
    try {
        url.Target = UrlTarget::Parse(text);
    } catch (const HttpError& e) {
        url.Failure = e.Message();
    }
    return url;
}

std::string UrlTarget::Part(CURLUPart part) const {
    return GetPart(Handle.get(), part);
}

UrlTarget UrlTarget::Parse(std::string_view url) {
    // Without the library nothing can be sent, whatever the URL: that is the failure to tell.
    (void)CurlLibrary::Get();
    if (url.empty())
        throw HttpError(UrlFailure("the URL is empty"));
    const std::string utf8(url);
    const std::size_t schemeLength = SchemeLength(utf8);
    const std::string scheme = AsciiLower(utf8.substr(0, schemeLength));
    if (scheme != "http" && scheme != "https")
        throw HttpError(
            UrlFailure((schemeLength == 0 ? std::string("the URL names no scheme")
                                          : "the scheme \"" + scheme + "\" is not supported") +
                       "; only http and https URLs can be used"));
    // libcurl reads "https:/host" and "https:///host" as "https://host"; a webhook URL is
    // taken only in its plain form, the host right after "scheme://".
    const std::string_view rest = std::string_view(utf8).substr(schemeLength + 1);
    if (!rest.starts_with("//") || rest.size() == 2 || rest[2] == '/')
        throw HttpError(UrlFailure("the URL names no host"));

    UrlTarget target;
    target.Handle = NewUrl();
    CURLU* const u = target.Handle.get();
    // Dot segments are the peer's business, so the path is kept as written.
    Check(CurlLibrary::Get().url_set(
        u, CURLUPART_URL, EncodeNonAscii(utf8, schemeLength + 3).c_str(), CURLU_PATH_AS_IS));
    target.Https = scheme == "https";

    std::string host;
    try {
        host = AsciiHost(u);
    } catch (const HttpError&) {
        throw HttpError(UrlFailure("the host name cannot be converted to its ASCII form"));
    }
    if (host.empty())
        throw HttpError(UrlFailure("the URL names no host"));
    // A host given percent-encoded ("u.example%7f") reaches name resolution decoded: no control
    // or space may hide in it.
    for (const std::string& form : {host, GetPart(u, CURLUPART_HOST, CURLU_URLDECODE)})
        if (HasBlankOrControl(form))
            throw HttpError(UrlFailure("the host name holds a control character or a space"));
    // libcurl connects to the same ASCII form of the host that the header carries.
    Check(CurlLibrary::Get().url_set(u, CURLUPART_HOST, host.c_str(), 0));
    const std::string port = GetPart(u, CURLUPART_PORT);
    const bool defaultPort = port.empty() || port == (target.Https ? "443" : "80");
    target.HostHeader = defaultPort ? host : host + ":" + port;

    for (const CURLUPart part :
         {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_FRAGMENT})
        Check(CurlLibrary::Get().url_set(u, part, nullptr, 0));

    return target;
}

} // namespace wknet
