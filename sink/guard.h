#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace wksink {

// Every connection to the sink passes here on its way to the HTTP server, which listens on
// loopback behind it: what a client sends is capped and how long its connection lives is
// bounded, from its first byte to its last. The server library bounds each read alone and reads
// a request's head with no cap on its lines, so a client that trickles its head, or sends header
// lines without end, is cut here. Bytes pass as they are: TLS, too, is the server's.
class ConnectionGuard {
public:
    struct Limits {
        std::size_t clientBytes;           // what one connection may send, head and body
        std::chrono::milliseconds life;    // how long one connection may last
        std::chrono::milliseconds stalled; // how long a write to either side may wait
        std::size_t connections = 64;      // at once; one more is closed unanswered
    };

    explicit ConnectionGuard(Limits limits);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // Listens on the address; port 0 picks a free one. Returns the port; throws
    // std::runtime_error when it cannot.
    int Bind(const std::string& address, int port);
    // Relays each connection to the server on 127.0.0.1 at that port, until Stop; returns once
    // the last relay has ended.
    void Serve(int serverPort);
    void Stop();

private:
    void Relay(std::intptr_t client, int serverPort);

    Limits FLimits;
    std::intptr_t FListener;
    std::atomic<bool> FStopping{false};
    std::mutex FMutex;
    std::condition_variable FEnded;
    std::size_t FActive = 0; // relays under way
};

} // namespace wksink
