#pragma once

#include <stdexcept>
#include <string>

namespace wknet {

// What kind of failure ended a transfer, for a caller deciding whether another try could go
// differently.
enum class FailureKind {
    None,
    Unreachable,    // the name lookup or the connection (to the host or the proxy) failed
    TimedOut,       // a bound ran out
    ConnectionLost, // the peer reset or closed the connection, or sent nothing
    Verification,   // the peer's certificate or key was not accepted
    NoTrustStore,   // the trusted CAs (the system's file or folder) cannot be read
    ProxyRefused,   // the proxy answered the tunnel's CONNECT with a status of its own
    Other,
};

// The connection itself failed: no name, no connection, a bound ran out, or the peer ended it.
constexpr bool ConnectionFailed(FailureKind kind) noexcept {
    return kind == FailureKind::Unreachable || kind == FailureKind::TimedOut ||
           kind == FailureKind::ConnectionLost;
}

// A failure of the HTTP or TLS layer. The message is the text a caller hands on to the user,
// so it is never empty, and it is valid UTF-8.
class HttpError : public std::runtime_error {
public:
    explicit HttpError(std::string_view message, FailureKind kind = FailureKind::Other);
    const std::string& Message() const noexcept { return FMessage; }
    FailureKind Kind() const noexcept { return FKind; }

private:
    std::string FMessage;
    FailureKind FKind;
};

// The peer answered with a status outside 200 to 299; the message is its status line.
class HttpStatusError : public HttpError {
public:
    HttpStatusError(std::string_view statusLine, long errorCode);
    long ErrorCode() const noexcept { return FErrorCode; }

private:
    long FErrorCode;
};

} // namespace wknet
