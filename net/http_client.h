#pragma once

// Free of libcurl's headers, which bring the platform's with them (on Windows a SendMessage
// macro that would rename the client's method).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wknet {

enum class FailureKind;

class CurlEasy;
class TlsSettings;
struct UrlTarget;

// The request fields an HTTP client sends with every request.
struct HttpRequestFields {
    std::string Accept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
    std::string AcceptEncoding = "identity";
    std::string ContentType;
    std::string CharSet;
    std::string UserAgent;
};

// The whole of one exchange, for a caller that shows more than the result.
struct HttpExchange {
    std::string RequestHead; // the request line and header lines, as sent
    std::string Tunnel;      // through a proxy: each CONNECT ("> " lines) and its answer ("< ")
    bool Answered = false;   // a final answer arrived whole
    long Status = 0;         // its status code, its status line as received,
    std::string StatusLine;  // its header lines and its undecoded body
    std::vector<std::string> HeaderLines;
    std::string ContentType;
    std::string Body;
    // Without an answer: what ended the exchange, and whether the request had begun to go out,
    // so that it may have arrived. Before the connection was set up, nothing was sent.
    FailureKind Failure{};
    bool RequestSent = false;
    long CertificateVerifyResult = 0; // OpenSSL's verification result, 0 when it passed
};

// What a connection without a request showed: the time of each step from the start, in
// seconds, and the TLS session with the server's certificate (empty for plain http).
struct ConnectReport {
    std::string Address; // the address connected to
    long Port = 0;
    bool ConnectionMade = false; // TCP, to the host or the proxy; Connected may still be 0 when
                                 // a later step failed
    double NameLookup = 0;
    double Connected = 0;
    double TlsDone = 0;
    std::string TlsVersion;
    std::string CertificateSubject;
    std::string CertificateExpiry;
};

// An HTTP/1.0 client on one libcurl easy handle. Each request opens its own connection and
// closes it when the exchange ends; cookies that answers set live as long as the client.
// No redirect is followed and no credentials are sent. No proxy is used unless one is set,
// whatever the environment says; through one, every request goes through a tunnel (CONNECT)
// and TLS is still checked end to end. Every request is bounded in time and in the size of
// the answer it reads.
class HttpClient {
public:
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout = std::chrono::seconds(30);
    static constexpr std::chrono::milliseconds kDefaultReadTimeout = std::chrono::seconds(150);
    static constexpr std::size_t kDefaultMaxAnswerBytes = 16 * 1024 * 1024;

    HttpClient();
    ~HttpClient();

    HttpRequestFields& Request() noexcept { return FRequest; }

    // The bound of the connection with its TLS handshake (the smaller of the two is taken), and
    // of the whole exchange; both more than zero.
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds whole) noexcept {
        FConnectTimeout = connect;
        FReadTimeout = whole;
    }
    // The most of an answer's body that a request reads; past it the request fails.
    void SetMaxAnswerBytes(std::size_t bytes) noexcept { FMaxAnswerBytes = bytes; }
    // An HTTP proxy's URL ("http://[user:password@]host:port"); empty for none.
    void SetProxy(std::string proxyUrl) { FProxy = std::move(proxyUrl); }

    // Connects to the target's host, with the TLS handshake and its checks for https, and closes
    // again without sending anything. Throws HttpError when it cannot; the report then holds
    // the steps that went through before the one that failed.
    void Connect(const UrlTarget& target, ConnectReport& report);

    // The transport for https URLs; the client refers to it and does not own it.
    void SetTlsSettings(TlsSettings* handler) noexcept { FTls = handler; }

    // Posts the body and returns the body of a 2xx answer, decoded into UTF-8. Throws
    // HttpStatusError for any other status and HttpError for any other failure.
    // With a record, also fills it in as far as the exchange got.
    std::string Post(const UrlTarget& target, std::string_view body,
                     HttpExchange* record = nullptr);

private:
    // Made at the first request, so that creating a client never depends on libcurl loading.
    CurlEasy& Easy();
    void PrepareTransfer(CurlEasy& easy, bool https) const;
    bool ProxyHasCredentials() const;

    std::unique_ptr<CurlEasy> FEasy;
    HttpRequestFields FRequest;
    TlsSettings* FTls = nullptr;
    std::chrono::milliseconds FConnectTimeout = kDefaultConnectTimeout;
    std::chrono::milliseconds FReadTimeout = kDefaultReadTimeout;
    std::size_t FMaxAnswerBytes = kDefaultMaxAnswerBytes;
    std::string FProxy;
};

} // namespace wknet
