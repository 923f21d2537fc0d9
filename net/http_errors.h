#pragma once

#include <stdexcept>
#include <string>

namespace wknet {

// A failure of the HTTP or TLS layer. The message is the text a caller hands on to the user,
// so it is never empty.
class EIdException : public std::runtime_error {
public:
    explicit EIdException(std::u16string message);
    const std::u16string& Message() const noexcept { return FMessage; }

private:
    std::u16string FMessage;
};

// The peer answered with a status outside 200 to 299; the message is its status line.
class EIdHTTPProtocolException : public EIdException {
public:
    EIdHTTPProtocolException(std::u16string statusLine, long errorCode);
    long ErrorCode() const noexcept { return FErrorCode; }

private:
    long FErrorCode;
};

} // namespace wknet
