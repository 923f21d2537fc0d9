#include "http_client.h"

#include "ascii.h"
#include "curl_easy.h"
#include "http_errors.h"
#include "response_text.h"
#include "text_codec.h"
#include "tls_settings.h"
#include "url_target.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <optional>

namespace wknet {
namespace {

// The final answer as libcurl hands it over: interim 1xx answers are replaced by the next one.
struct Answer {
    std::string statusLine;
    bool headersComplete = false; // the final answer's empty line has arrived
    std::vector<std::string> headerLines;
    std::string contentType;
    std::string body;
    std::string requestHead; // kept only when a caller asked for the whole exchange
    std::vector<std::string> proxyChallenges; // likewise: what a proxy's 407 asked for
    std::string tunnel;         // likewise: the CONNECT requests and the proxy's answers, as lines
    bool inTunnel = false;      // a CONNECT went out and the request itself has not yet
    std::exception_ptr failure; // a callback must not throw through libcurl
    std::size_t maxBodyBytes = 0;
    std::optional<std::uint64_t> contentLength; // as the final answer's header says
};

constexpr std::size_t kMiB = 1024 * 1024;

HttpError OverTheCap(std::size_t cap) {
    return HttpError(
        "The answer's body is larger than " +
        (cap % kMiB == 0 ? std::to_string(cap / kMiB) + " MiB" : std::to_string(cap) + " bytes") +
        "; the rest of it was not read");
}

std::optional<std::uint64_t> ParseLength(std::string_view value) {
    value = TrimBlanks(value);
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc() || end != value.data() + value.size())
        return std::nullopt;
    return length;
}

std::string_view WithoutLineEnd(std::string_view line) {
    if (line.ends_with("\r\n"))
        line.remove_suffix(2);
    else if (line.ends_with('\n'))
        line.remove_suffix(1);
    return line;
}

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    const std::size_t length = size * count;
    try {
        const std::string_view line = WithoutLineEnd(std::string_view(data, length));
        if (line.starts_with("HTTP/")) {
            answer->statusLine = line;
            answer->headerLines.clear();
            answer->contentType.clear();
            answer->contentLength.reset();
            answer->headersComplete = false;
        } else if (line.empty()) {
            answer->headersComplete = true;
            // A body announced as larger than the cap is not read at all.
            if (answer->contentLength && *answer->contentLength > answer->maxBodyBytes)
                throw OverTheCap(answer->maxBodyBytes);
        } else {
            answer->headerLines.emplace_back(line);
            if (AsciiEqualsIgnoringCase(line.substr(0, 13), "content-type:"))
                answer->contentType = TrimBlanks(line.substr(13));
            else if (AsciiEqualsIgnoringCase(line.substr(0, 15), "content-length:"))
                answer->contentLength = ParseLength(line.substr(15));
        }
    } catch (...) {
        answer->failure = std::current_exception();
        return 0;
    }
    return length;
}

std::size_t OnBodyData(char* data, std::size_t size, std::size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    const std::size_t length = size * count;
    try {
        std::string& body = answer->body;
        if (length > answer->maxBodyBytes - body.size())
            throw OverTheCap(answer->maxBodyBytes);
        // Grown by hand so that memory stays near the cap: the announced length at once, else
        // doubling while small, then the cap itself, whose pages are only taken as they fill.
        if (body.size() + length > body.capacity()) {
            const std::size_t needed = body.size() + length;
            std::size_t grown = std::max(body.capacity() * 2, needed);
            if (answer->contentLength && *answer->contentLength >= needed)
                grown = static_cast<std::size_t>(*answer->contentLength);
            else if (grown > kMiB)
                grown = answer->maxBodyBytes;
            body.reserve(std::min(grown, answer->maxBodyBytes));
        }
        body.append(data, length);
    } catch (...) {
        answer->failure = std::current_exception();
        return 0;
    }
    return length;
}

// libcurl shows the request head, and a proxy's answers to CONNECT, only to a debug callback.
int OnDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    auto* answer = static_cast<Answer*>(user);
    try {
        const std::string_view text(data, size);
        // What a proxy says is bounded like the rest of an answer.
        constexpr std::size_t kLargestTunnel = 64 * 1024;
        const auto keep = [&](std::string_view prefix, std::string_view lines) {
            while (!lines.empty() && answer->tunnel.size() < kLargestTunnel) {
                const std::size_t end = lines.find('\n');
                answer->tunnel +=
                    std::string(prefix) + std::string(WithoutLineEnd(lines.substr(0, end))) + "\n";
                lines = end == std::string_view::npos ? std::string_view{} : lines.substr(end + 1);
            }
        };
        if (type == CURLINFO_HEADER_OUT) {
            answer->inTunnel = text.starts_with("CONNECT ");
            if (answer->inTunnel)
                keep("> ", text);
            else
                answer->requestHead.append(text);
        }
        if (type == CURLINFO_HEADER_IN && answer->inTunnel)
            keep("< ", text);
        constexpr std::string_view kChallenge = "proxy-authenticate:";
        const std::string_view line = WithoutLineEnd(text);
        if (type == CURLINFO_HEADER_IN &&
            AsciiEqualsIgnoringCase(line.substr(0, kChallenge.size()), kChallenge) &&
            answer->proxyChallenges.size() < 16)
            answer->proxyChallenges.emplace_back(TrimBlanks(line.substr(kChallenge.size())));
    } catch (...) {
        answer->failure = std::current_exception();
    }
    return 0;
}

void AddHeader(CurlSlistPtr& list, std::string_view name, std::string_view value) {
    // An empty value removes a header that libcurl would otherwise add.
    CurlSlistAppend(list,
                    std::string(name) + ":" + (value.empty() ? "" : " ") + std::string(value));
}

// The header lines in the order the request carries them. libcurl places its own Host line
// ahead of every custom one, so it is switched off first and the real one goes in its place.
CurlSlistPtr BuildHeaders(const HttpRequestFields& request, const UrlTarget& target,
                          std::size_t bodySize) {
    CurlSlistPtr list;
    CurlSlistAppend(list, "Host:");
    CurlSlistAppend(list, "Expect:");
    if (!target.Https)
        CurlSlistAppend(list, "Connection: keep-alive");
    std::string contentType = request.ContentType;
    if (!request.CharSet.empty())
        contentType += "; charset=" + request.CharSet;
    AddHeader(list, "Content-Type", contentType);
    CurlSlistAppend(list, "Content-Length: " + std::to_string(bodySize));
    CurlSlistAppend(list, "Host: " + target.HostHeader);
    AddHeader(list, "Accept", request.Accept);
    AddHeader(list, "Accept-Encoding", request.AcceptEncoding);
    AddHeader(list, "User-Agent", request.UserAgent);
    return list;
}

// Everything that belongs to one request: the parsed URL that libcurl connects to, the header
// lines, the body and the answer. The handle points at them only while the request lives.
class PendingRequest {
public:
    PendingRequest(CurlEasy& easy, const HttpRequestFields& fields, const UrlTarget& target,
                   std::string_view body, std::size_t maxAnswerBytes)
        : FEasy(easy)
        , FTarget(target)
        , FHeaders(BuildHeaders(fields, FTarget, body.size()))
        , FBody(body) {
        FAnswer.maxBodyBytes = maxAnswerBytes;
    }
    // Points the handle at this request's parts. Not in the constructor: should a call fail
    // half-way, the destructor must still run and take back what was set.
    void Attach(bool keepRequestHead) {
        FEasy.Set(CURLOPT_CURLU, FTarget.Handle.get());
        // A null pointer would make libcurl read the body from standard input.
        static constexpr char kEmpty[] = "";
        FEasy.Set(CURLOPT_POSTFIELDS, FBody.empty() ? kEmpty : FBody.data());
        FEasy.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(FBody.size()));
        FEasy.Set(CURLOPT_HTTPHEADER, FHeaders.get());
        FEasy.Set(CURLOPT_HEADERDATA, &FAnswer);
        FEasy.Set(CURLOPT_WRITEDATA, &FAnswer);
        if (keepRequestHead) {
            FEasy.Set(CURLOPT_DEBUGFUNCTION, &OnDebug);
            FEasy.Set(CURLOPT_DEBUGDATA, &FAnswer);
            FEasy.Set(CURLOPT_VERBOSE, 1L);
        }
    }
    ~PendingRequest() {
        for (const CURLoption option :
             {CURLOPT_CURLU, CURLOPT_POSTFIELDS, CURLOPT_HTTPHEADER, CURLOPT_HEADERDATA,
              CURLOPT_WRITEDATA, CURLOPT_DEBUGFUNCTION, CURLOPT_DEBUGDATA})
            FEasy.Unset(option);
        FEasy.Unset(CURLOPT_VERBOSE, 0L);
    }
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;

    bool Https() const noexcept { return FTarget.Https; }
    Answer& Received() noexcept { return FAnswer; }

    // Runs the exchange; returns once the final answer's header block is complete.
    void Perform() {
        try {
            FEasy.Perform();
        } catch (const HttpError&) {
            if (FAnswer.failure)
                std::rethrow_exception(FAnswer.failure);
            throw;
        }
        // libcurl takes a close in the middle of the header block for the end of the answer.
        if (!FAnswer.headersComplete)
            throw HttpError("The connection closed before the answer's headers were complete");
    }

private:
    CurlEasy& FEasy;
    const UrlTarget& FTarget; // the caller's, alive for the whole request
    CurlSlistPtr FHeaders;
    std::string_view FBody; // the caller's, alive for the whole request
    Answer FAnswer;
};

// A failure met through a proxy, told as the proxy's: libcurl's own text says neither which side
// failed nor what the proxy wanted.
// `challenges` are the proxy's Proxy-Authenticate values, where they were seen.
[[noreturn]] void ThrowThroughProxy(const CurlEasy& easy, const HttpError& failure,
                                    bool credentialsGiven,
                                    const std::vector<std::string>& challenges) {
    // A bound that ran out is said as such, whatever the proxy answered before it.
    if (failure.Kind() == FailureKind::TimedOut)
        throw failure;
    const long code = easy.Info<long>(CURLINFO_HTTP_CONNECTCODE);
    std::string text;
    if (code == 407) {
        // The schemes the proxy offers: the first word of each challenge.
        std::string schemes;
        for (const std::string& challenge : challenges) {
            const std::string_view value = TrimBlanks(challenge);
            const std::string_view scheme = value.substr(0, value.find(' '));
            if (!scheme.empty() && schemes.find(scheme) == std::string::npos)
                schemes += (schemes.empty() ? "" : ", ") + std::string(scheme);
        }
        const std::string asks = schemes.empty() ? "" : "; it asks for " + schemes;
        text = credentialsGiven
                   ? "The proxy refused the user and password given with it (407 Proxy "
                     "Authentication Required" +
                         asks + ")"
                   : "The proxy asks for a user and password (407 Proxy Authentication Required" +
                         asks + "); give them in the proxy URL: http://user:password@host:port";
    } else if (code == 403) {
        text = "The proxy forbids a tunnel to the webhook's host and port (403 Forbidden); its "
               "rules may allow only some ports, or only some hosts";
    } else if (code == 502 || code == 503 || code == 504) {
        text = "The proxy could not reach the webhook's host (" + std::to_string(code) + ")";
    } else if (code >= 300) {
        text = "The proxy refused the tunnel (" + std::to_string(code) + ")";
    } else if (failure.Kind() == FailureKind::Unreachable) {
        throw HttpError("The proxy cannot be reached: " + failure.Message(), failure.Kind());
    } else {
        throw failure;
    }
    throw HttpError(text, FailureKind::ProxyRefused);
}

} // namespace

HttpClient::HttpClient() = default;
HttpClient::~HttpClient() = default;

// What holds for every request is set once: curl_easy_reset would also drop the cookie
// engine's file list in a way that leaks it.
CurlEasy& HttpClient::Easy() {
    if (FEasy)
        return *FEasy;
    CurlEasy easy; // kept only once fully set up
    easy.Set(CURLOPT_PROTOCOLS_STR, "http,https");
    easy.Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    easy.Set(CURLOPT_FOLLOWLOCATION, 0L);
    easy.Set(CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
    easy.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    // For HTTP/1.0 libcurl would offer the ALPN name "http/1.0" alone, which servers that keep
    // to the ALPN rules strictly refuse with a fatal alert. Offering none is what a TLS client
    // left at OpenSSL's defaults does, and every server takes it.
    easy.Set(CURLOPT_SSL_ENABLE_ALPN, 0L);
    easy.Set(CURLOPT_FRESH_CONNECT, 1L);
    easy.Set(CURLOPT_FORBID_REUSE, 1L);
    easy.Set(CURLOPT_COOKIEFILE, ""); // the cookie engine, in memory only
    easy.Set(CURLOPT_POST, 1L);
    easy.Set(CURLOPT_HEADERFUNCTION, &OnHeaderLine);
    // A proxy's answer to CONNECT is not the server's.
    easy.Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    easy.Set(CURLOPT_WRITEFUNCTION, &OnBodyData);
    FEasy = std::make_unique<CurlEasy>(std::move(easy));
    return *FEasy;
}

// What every transfer gets, a request or a connection alone: its bounds, its proxy and, for
// https, the TLS transport. An empty proxy name also overrides the *_proxy environment
// variables; through a proxy, plain http is tunnelled too, so that the request is the same bytes
// either way.
bool HttpClient::ProxyHasCredentials() const {
    try {
        const UrlParts parts = UrlParts::Read(FProxy);
        return !parts.User.empty() || !parts.Password.empty();
    } catch (const HttpError&) {
        return false;
    }
}

void HttpClient::PrepareTransfer(CurlEasy& easy, bool https) const {
    easy.SetTimeouts(FConnectTimeout, FReadTimeout);
    easy.Set(CURLOPT_PROXY, FProxy.c_str());
    easy.Set(CURLOPT_NOPROXY, FProxy.empty() ? "*" : "");
    easy.Set(CURLOPT_HTTPPROXYTUNNEL, FProxy.empty() ? 0L : 1L);
    // Whichever scheme the proxy asks for (Basic, Digest, NTLM, Negotiate), as companies run them.
    easy.Set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
    if (https && FTls != nullptr)
        FTls->ApplyTo(easy);
}

std::string HttpClient::Post(const UrlTarget& target, std::string_view body, HttpExchange* record) {
    CurlEasy& easy = Easy();
    PendingRequest request(easy, FRequest, target, body, FMaxAnswerBytes);
    request.Attach(record != nullptr);
    PrepareTransfer(easy, request.Https());
    // The record gets what the exchange got to, whatever the outcome.
    const auto fill = [&](long status) {
        if (record == nullptr)
            return;
        Answer& answer = request.Received();
        record->RequestHead = answer.requestHead;
        record->Tunnel = answer.tunnel;
        record->Answered = status != 0;
        record->Status = status;
        record->StatusLine = answer.statusLine;
        record->HeaderLines = answer.headerLines;
        record->ContentType = answer.contentType;
        // Moved, not copied: a body may be as large as the cap.
        record->Body = std::move(answer.body);
    };
    long status = 0;
    try {
        request.Perform();
        status = easy.Info<long>(CURLINFO_RESPONSE_CODE);
    } catch (const HttpError& e) {
        fill(0);
        if (record != nullptr) {
            record->Failure = e.Kind();
            // libcurl hands the request over once the connection (and the tunnel, and TLS) is
            // set up; from then on it may have reached the server.
            record->RequestSent = easy.Info<curl_off_t>(CURLINFO_PRETRANSFER_TIME_T) > 0;
            record->CertificateVerifyResult = easy.Info<long>(CURLINFO_SSL_VERIFYRESULT);
        }
        if (FProxy.empty())
            throw;
        try {
            ThrowThroughProxy(easy, e, ProxyHasCredentials(), request.Received().proxyChallenges);
        } catch (const HttpError& told) {
            if (record != nullptr)
                record->Failure = told.Kind();
            throw;
        }
    }
    fill(status);
    const Answer& answer = request.Received();
    if (status < 200 || status > 299) {
        const std::string statusLine = answer.statusLine.empty()
                                           ? "HTTP status " + std::to_string(status)
                                           : TextCodec::Latin1ToUtf8(answer.statusLine);
        throw HttpStatusError(statusLine, status);
    }
    return ResponseText::Decode(record != nullptr ? record->Body : answer.body, answer.contentType);
}

namespace {

// libcurl names the TLS session only in its own progress text.
int OnConnectDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    static constexpr std::string_view kSession = "SSL connection using ";
    const std::string_view text(data, size);
    if (type == CURLINFO_TEXT && text.starts_with(kSession)) {
        auto* version = static_cast<std::string*>(user);
        const std::string_view rest = text.substr(kSession.size());
        *version = std::string(TrimBlanks(rest.substr(0, rest.find_first_of(" /\r\n"))));
    }
    return 0;
}

double Seconds(CurlEasy& easy, CURLINFO info) {
    return static_cast<double>(easy.Info<curl_off_t>(info)) / 1e6;
}

// What the request handle is pointed at for a connection alone, taken back whatever happens.
class ConnectOnly {
public:
    ConnectOnly(CurlEasy& easy, const UrlTarget& target, std::string& tlsVersion)
        : FEasy(easy) {
        FEasy.Set(CURLOPT_CURLU, target.Handle.get());
        FEasy.Set(CURLOPT_CONNECT_ONLY, 1L);
        FEasy.Set(CURLOPT_CERTINFO, 1L);
        FEasy.Set(CURLOPT_DEBUGFUNCTION, &OnConnectDebug);
        FEasy.Set(CURLOPT_DEBUGDATA, &tlsVersion);
        FEasy.Set(CURLOPT_VERBOSE, 1L);
        // Nothing should come back on a connection without a request; should anything, it
        // lands here.
        FEasy.Set(CURLOPT_HEADERDATA, &FNothing);
        FEasy.Set(CURLOPT_WRITEDATA, &FNothing);
    }
    ~ConnectOnly() {
        for (const CURLoption option : {CURLOPT_CURLU, CURLOPT_DEBUGFUNCTION, CURLOPT_DEBUGDATA,
                                        CURLOPT_HEADERDATA, CURLOPT_WRITEDATA})
            FEasy.Unset(option);
        for (const CURLoption option : {CURLOPT_CONNECT_ONLY, CURLOPT_CERTINFO, CURLOPT_VERBOSE})
            FEasy.Unset(option, 0L);
    }
    ConnectOnly(const ConnectOnly&) = delete;
    ConnectOnly& operator=(const ConnectOnly&) = delete;

private:
    CurlEasy& FEasy;
    Answer FNothing;
};

} // namespace

void HttpClient::Connect(const UrlTarget& target, ConnectReport& report) {
    CurlEasy& easy = Easy();
    report = ConnectReport{};
    {
        const ConnectOnly only(easy, target, report.TlsVersion);
        PrepareTransfer(easy, target.Https);
        // libcurl keeps the time of each step it finished, failed transfer or not.
        const auto steps = [&] {
            report.NameLookup = Seconds(easy, CURLINFO_NAMELOOKUP_TIME_T);
            report.Connected = Seconds(easy, CURLINFO_CONNECT_TIME_T);
            report.TlsDone = Seconds(easy, CURLINFO_APPCONNECT_TIME_T);
            if (const char* address = easy.Info<const char*>(CURLINFO_PRIMARY_IP))
                report.Address = address;
            report.Port = easy.Info<long>(CURLINFO_PRIMARY_PORT);
        };
        try {
            easy.Perform();
        } catch (const HttpError& e) {
            try {
                steps();
                // libcurl leaves the connect time at 0 when the TLS handshake fails, but an
                // address that was neither unreachable nor timed out had its connection made.
                report.ConnectionMade = !report.Address.empty() &&
                                        e.Kind() != FailureKind::Unreachable &&
                                        e.Kind() != FailureKind::TimedOut;
            } catch (const HttpError&) {
                // The failure says what went wrong; the steps only add to it.
            }
            if (!FProxy.empty())
                ThrowThroughProxy(easy, e, ProxyHasCredentials(), {});
            throw;
        }
        steps();
        report.ConnectionMade = true;
        // The server's own certificate comes first in the chain.
        const curl_certinfo* chain = easy.Info<curl_certinfo*>(CURLINFO_CERTINFO);
        if (chain != nullptr && chain->num_of_certs > 0) {
            for (const curl_slist* field = chain->certinfo[0]; field; field = field->next) {
                const std::string_view line(field->data);
                if (line.starts_with("Subject:"))
                    report.CertificateSubject = TrimBlanks(line.substr(8));
                else if (line.starts_with("Expire date:"))
                    report.CertificateExpiry = TrimBlanks(line.substr(12));
            }
        }
    }
    // The connection stays with the handle until the client goes or sends (each send connects
    // afresh).
}

} // namespace wknet
