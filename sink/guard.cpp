#include "guard.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace wksink {
namespace {

#ifdef _WIN32
using Native = SOCKET;
using Length = int;
const Native kNone = INVALID_SOCKET;
int PollSockets(pollfd* sockets, unsigned long count, int milliseconds) {
    return WSAPoll(sockets, count, milliseconds);
}
void CloseNative(Native socket) {
    closesocket(socket);
}
constexpr int kShutWrite = SD_SEND;
constexpr int kSendFlags = 0;
#else
using Native = int;
using Length = std::size_t;
constexpr Native kNone = -1;
int PollSockets(pollfd* sockets, nfds_t count, int milliseconds) {
    return ::poll(sockets, count, milliseconds);
}
void CloseNative(Native socket) {
    ::close(socket);
}
constexpr int kShutWrite = SHUT_WR;
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// How often a wait looks up to see whether the guard is stopping.
constexpr int kWakeMilliseconds = 200;
// How long a relay goes on once the guard is stopping.
constexpr std::chrono::seconds kStopGrace{2};

Native ToNative(std::intptr_t socket) {
    return static_cast<Native>(socket);
}

// A socket that is closed when it goes.
class Socket {
public:
    explicit Socket(Native socket = kNone)
        : FSocket(socket) {}
    ~Socket() {
        if (FSocket != kNone)
            CloseNative(FSocket);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Native Get() const { return FSocket; }
    bool Valid() const { return FSocket != kNone; }
    // Hands the socket on: it is no longer closed here.
    Native Release() { return std::exchange(FSocket, kNone); }

private:
    Native FSocket;
};

void SetSendTimeout(Native socket, std::chrono::milliseconds wait) {
#ifdef _WIN32
    const DWORD limit = static_cast<DWORD>(wait.count());
#else
    const timeval limit{static_cast<time_t>(wait.count() / 1000),
                        static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
#endif
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit),
                 sizeof limit);
}

// Writes all of it, each write waiting at most the send timeout.
bool SendAll(Native socket, const char* data, std::size_t size) {
    while (size > 0) {
        const auto sent = ::send(
            socket, data, static_cast<Length>(std::min<std::size_t>(size, 65536)), kSendFlags);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

ConnectionGuard::ConnectionGuard(Limits limits)
    : FLimits(limits)
    , FListener(static_cast<std::intptr_t>(kNone)) {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
}

ConnectionGuard::~ConnectionGuard() {
    if (ToNative(FListener) != kNone)
        CloseNative(ToNative(FListener));
#ifdef _WIN32
    WSACleanup();
#endif
}

int ConnectionGuard::Bind(const std::string& address, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const std::string failure = "cannot listen on " + address + " port " + service;
    if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr)
        throw std::runtime_error(failure + ": no such address");
    Socket listener(::socket(found->ai_family, found->ai_socktype, found->ai_protocol));
#ifndef _WIN32
    // A port the last run left in TIME_WAIT can be taken again at once; Windows' form of this
    // would let another program take the port from under the sink.
    const int on = 1;
    ::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
    const bool bound =
        listener.Valid() &&
        ::bind(listener.Get(), found->ai_addr, static_cast<socklen_t>(found->ai_addrlen)) == 0 &&
        ::listen(listener.Get(), SOMAXCONN) == 0;
    ::freeaddrinfo(found);
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (!bound || ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        throw std::runtime_error(failure);
    const int chosen = local.ss_family == AF_INET6
                           ? ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port)
                           : ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    FListener = static_cast<std::intptr_t>(listener.Release()); // closed when the guard goes
    return chosen;
}

void ConnectionGuard::Serve(int serverPort) {
    while (!FStopping) {
        pollfd listening{ToNative(FListener), POLLIN, 0};
        if (PollSockets(&listening, 1, kWakeMilliseconds) <= 0)
            continue;
        Socket client(::accept(ToNative(FListener), nullptr, nullptr));
        if (!client.Valid())
            continue;
        std::unique_lock lock(FMutex);
        if (FActive >= FLimits.connections)
            continue; // closed unanswered: more at once than the sink serves
        ++FActive;
        lock.unlock();
        const auto handed = static_cast<std::intptr_t>(client.Release()); // the relay's now
        try {
            std::thread([this, handed, serverPort] {
                Relay(handed, serverPort);
                const std::lock_guard ended(FMutex);
                --FActive;
                FEnded.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: this client is closed unanswered, as one over the cap is.
            CloseNative(ToNative(handed));
            const std::lock_guard ended(FMutex);
            --FActive;
        }
    }
    std::unique_lock lock(FMutex);
    FEnded.wait(lock, [this] { return FActive == 0; });
}

void ConnectionGuard::Stop() {
    FStopping = true;
}

void ConnectionGuard::Relay(std::intptr_t handed, int serverPort) {
    const Socket client(ToNative(handed));
    const Socket server(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(serverPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!server.Valid() ||
        ::connect(server.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return;
    SetSendTimeout(client.Get(), FLimits.stalled);
    SetSendTimeout(server.Get(), FLimits.stalled);
    auto end = std::chrono::steady_clock::now() + FLimits.life;
    bool stopSeen = false;
    std::size_t fromClient = 0;
    bool clientOpen = true;
    char buffer[16384];
    for (;;) {
        // A stop lets an answer already on its way (the one whose arrival asked for the stop,
        // say) reach its client: the relay goes on for a moment, no longer.
        if (FStopping && !stopSeen) {
            stopSeen = true;
            end = std::min(end, std::chrono::steady_clock::now() + kStopGrace);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return; // its life is over: cut
        pollfd sides[2] = {{server.Get(), POLLIN, 0}, {client.Get(), POLLIN, 0}};
        const int ready =
            PollSockets(sides, clientOpen ? 2 : 1,
                        static_cast<int>(std::min<long long>(left.count(), kWakeMilliseconds)));
        if (ready < 0)
            return;
        if (sides[0].revents != 0) {
            const auto got = ::recv(server.Get(), buffer, static_cast<Length>(sizeof buffer), 0);
            // The server has answered and closed (one request a connection), or failed.
            if (got <= 0 || !SendAll(client.Get(), buffer, static_cast<std::size_t>(got)))
                return;
        }
        if (clientOpen && sides[1].revents != 0) {
            const auto got = ::recv(client.Get(), buffer, static_cast<Length>(sizeof buffer), 0);
            if (got <= 0) {
                // The client is done sending; its answer may still be on the way.
                clientOpen = false;
                ::shutdown(server.Get(), kShutWrite);
                continue;
            }
            fromClient += static_cast<std::size_t>(got);
            if (fromClient > FLimits.clientBytes)
                return; // more than any request may be: cut
            // A server that stops reading has answered (a 413, say): the answer is still passed on.
            if (!SendAll(server.Get(), buffer, static_cast<std::size_t>(got)))
                clientOpen = false;
        }
    }
}

} // namespace wksink
