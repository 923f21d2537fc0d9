#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace wktest {

// What the server saw on one connection.
struct Exchange {
    std::string received;                           // every byte read, in order
    bool peerClosed = false;                        // the client ended the connection
    std::chrono::steady_clock::time_point accepted; // when the connection came
};

// One accepted connection, as a script sees it.
class ServerConnection {
public:
    ServerConnection(int fd, SSL* ssl, std::function<void(std::string_view)> record);

    // Reads one request: the header block, then as many body bytes as Content-Length says.
    // Returns false when the peer closed or stalled first.
    bool ReadRequest();
    void Write(std::string_view bytes);
    // Reads until the peer closes; returns false when it did not.
    bool WaitForPeerClose();
    // Waits at most `limit` for the peer to send or close; returns whether it has closed. Paces a
    // script that writes a little at a time.
    bool PeerClosedWithin(std::chrono::milliseconds limit);
    // For a proxy's script, after the CONNECT request: answers 200, connects to that port on
    // 127.0.0.1 and passes bytes both ways until either side closes (30 s at the most). What
    // the client sends is recorded.
    void RelayTo(std::uint16_t port);
    // Whether a read has seen the peer end the connection.
    bool PeerClosed() const { return FPeerClosed; }

    // Reads what has arrived; returns the number of bytes, 0 at the peer's close or on a failure.
    std::size_t ReadSome();

private:
    int FFd;
    SSL* FSsl;
    std::function<void(std::string_view)> FRecord;
    std::string FBuffer;
    bool FPeerClosed = false;
};

// A server on loopback, plain or TLS, that records the exact bytes it receives and answers as
// each test scripts. Connections are served one at a time, in the order they arrive.
class LoopbackServer {
public:
    using Script = std::function<void(ServerConnection&)>;

    struct Tls {
        std::string certChainPem;
        std::string keyPem;
        int maxProtocolVersion = 0; // 0: the library's newest
        // Keeps to the ALPN rules strictly, as many front ends do: an offer without
        // "http/1.1" ends the handshake with the fatal alert "no application protocol".
        bool strictAlpn = false;
    };
    struct Options {
        std::optional<Tls> tls;
        bool ipv6 = false;
        std::uint16_t port = 0; // 0: any free port
    };

    LoopbackServer();
    explicit LoopbackServer(Options options);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Whether the address could be bound (IPv6 may be absent, a fixed port taken).
    bool Listening() const { return FListenFd >= 0; }
    std::uint16_t Port() const { return FPort; }
    // "http[s]://127.0.0.1:<port>" followed by the path, query and fragment given.
    std::string Url(std::string_view pathAndMore = "/webhook") const;
    // The Host value a client should send for Url().
    std::string HostHeader() const;

    // Scripts for the next connections, in order; a connection with no script left gets
    // Reply(kNoContent).
    void Enqueue(Script script);
    // Reads the request, writes the answer and waits for the client to close.
    static Script Reply(std::string answer);
    // Reads the request, writes the answer and closes: the end of the body is the close.
    static Script ReplyAndClose(std::string answer);

    // Waits until `count` connections have ended; false when that did not happen in time.
    bool WaitForExchanges(std::size_t count,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    std::vector<Exchange> Exchanges() const;
    // The ALPN names each TLS handshake offered, in the order the connections came.
    std::vector<std::string> AlpnOffers() const;

    static constexpr std::string_view kNoContent =
        "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";

private:
    void Serve();
    void Handle(int fd);

    Options FOptions;
    int FListenFd = -1;
    std::uint16_t FPort = 0;
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> FCtx;

    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    std::deque<Script> FScripts;
    std::vector<Exchange> FExchanges;
    std::vector<std::string> FAlpnOffers;
    std::size_t FEnded = 0;
    bool FStopping = false;
    std::thread FThread;
};

// Splits a raw request into its lines for readable assertions.
struct ParsedRequest {
    std::string requestLine;
    std::vector<std::string> headerLines;
    std::string body;
    static ParsedRequest From(std::string_view raw);
};

} // namespace wktest
