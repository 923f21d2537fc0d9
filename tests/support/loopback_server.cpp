/*
 * Runs a scripted HTTP server on the loopback address, plain or over TLS, and records what its
 * clients send. The constructor binds the port and starts one thread, where Serve accepts
 * connections one after another and Handle runs the next queued script on a ServerConnection,
 * after the handshake if TLS is on. The connection passes received bytes to the exchange's record.
 * Scripts, exchanges, ALPN offers and the count of ended exchanges are shared with the test's
 * threads under FMutex. Queue a script before its client connects, because an empty queue gets a
 * default answer.
 */
#include "loopback_server.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

#include <algorithm>
#include <stdexcept>

namespace wktest {
namespace {

// What the two socket APIs do differently, in one place.
#ifdef _WIN32
using SocketLength = int;
using IoLength = int;
SOCKET AsNative(int fd) {
    return static_cast<SOCKET>(fd);
}
constexpr int kNoSignal = 0; // Winsock raises no signal for a closed peer
constexpr int kCloseOnExec = 0;

void StartSockets() {
    // The static initializer makes WSAStartup run once per process, even when servers are created
    // from several threads.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
void CloseSocket(int fd) {
    ::closesocket(static_cast<SOCKET>(fd));
}
// Shutting a listening socket down does not wake a blocked accept on Windows; closing it does.
void WakeAccept(int fd) {
    CloseSocket(fd);
}
int Accept(int fd) {
    const SOCKET accepted = ::accept(static_cast<SOCKET>(fd), nullptr, nullptr);
    return accepted == INVALID_SOCKET ? -1 : static_cast<int>(accepted);
}
// Must be asked straight after the failed call, before another call replaces the thread's last
// error.
bool LastCallStalled() {
    const int error = WSAGetLastError();
    return error == WSAETIMEDOUT || error == WSAEWOULDBLOCK;
}
void SetTimeouts(int fd, int seconds) {
    // Winsock takes these timeouts as a DWORD of milliseconds, where the other branch passes a
    // timeval.
    const DWORD milliseconds = static_cast<DWORD>(seconds) * 1000;
    for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO})
        ::setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, option,
                     reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds);
}
void BlockPipeSignalInThisThread() {}
bool WaitReadable(int fd, int milliseconds) {
    WSAPOLLFD entry{static_cast<SOCKET>(fd), POLLIN, 0};
    return WSAPoll(&entry, 1, milliseconds) > 0;
}
// Which of two sockets has something to read (or has closed); false when neither did in time.
bool WaitEither(int a, int b, int milliseconds, bool& aReady, bool& bReady) {
    WSAPOLLFD entries[2] = {{static_cast<SOCKET>(a), POLLIN, 0},
                            {static_cast<SOCKET>(b), POLLIN, 0}};
    if (WSAPoll(entries, 2, milliseconds) <= 0)
        return false;
    aReady = entries[0].revents != 0;
    bReady = entries[1].revents != 0;
    return true;
}
#else
using SocketLength = socklen_t;
using IoLength = std::size_t;
int AsNative(int fd) {
    return fd;
}
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kCloseOnExec = SOCK_CLOEXEC;

void StartSockets() {}
void CloseSocket(int fd) {
    ::close(fd);
}
// Shutdown makes the blocked accept return while the descriptor stays open, so its number cannot
// be reused before the server's thread has been joined.
void WakeAccept(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}
int Accept(int fd) {
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}
bool LastCallStalled() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}
void SetTimeouts(int fd, int seconds) {
    const timeval timeout{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}
bool WaitReadable(int fd, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) > 0;
}
bool WaitEither(int a, int b, int milliseconds, bool& aReady, bool& bReady) {
    pollfd entries[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(entries, 2, milliseconds) <= 0)
        return false;
    // Hang-ups and errors count as ready too, so the caller's next recv sees the close instead of
    // waiting on.
    aReady = entries[0].revents != 0;
    bReady = entries[1].revents != 0;
    return true;
}
// A client that hangs up mid-answer must not end the test program. Blocked in the server's
// thread only, so that a client that would die of the signal still does.
void BlockPipeSignalInThisThread() {
    // The no-signal flag covers only the direct send calls; OpenSSL writes to the socket without
    // it, so the signal has to be blocked as well.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}
#endif

void SetFlag(int fd, int level, int option) {
    const int on = 1;
    ::setsockopt(AsNative(fd), level, option, reinterpret_cast<const char*>(&on), sizeof on);
}

// A stalled peer must not hang a test run: every socket read or write gives up after this.
constexpr int kSocketTimeoutSeconds = 15;

std::size_t ContentLength(std::string_view headers) {
    std::string lower(headers);
    for (char& c : lower)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    // The leading line break makes the name match only at the start of a header line, so
    // X-Content-Length is not taken for it. The pattern is 17 characters long, and stoull skips
    // the blanks before the number.
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return 0;
    return static_cast<std::size_t>(std::stoull(lower.substr(at + 17)));
}

// The wire form of an ALPN list is a length byte before each name.
int RequireHttp11(SSL*, const unsigned char** out, unsigned char* outLength,
                  const unsigned char* offer, unsigned int offerLength, void*) {
    static constexpr unsigned char kHttp11[] = {'h', 't', 't', 'p', '/', '1', '.', '1'};
    // Steps from length byte to length byte. For an offer of h2 and http/1.1 the first is 2 at
    // offset 0 and the next is 8 at offset 3, where 3 + 1 + 8 fits the 12 bytes exactly. The
    // bounds check keeps a false length from reading past the end.
    for (unsigned int at = 0; at < offerLength; at += 1u + offer[at]) {
        if (offer[at] == sizeof kHttp11 && at + 1 + sizeof kHttp11 <= offerLength &&
            std::equal(kHttp11, kHttp11 + sizeof kHttp11, offer + at + 1)) {
            *out = offer + at + 1;
            *outLength = offer[at];
            return SSL_TLSEXT_ERR_OK;
        }
    }
    // Without http/1.1 in the offer the handshake fails. OpenSSL calls this only when the client
    // sent the extension, so a client that offers no ALPN still gets through.
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// Keeps the ALPN extension's bytes, which are only readable while the hello is handled.
int RecordAlpnOffer(SSL* ssl, int*, void*) {
    const unsigned char* offer = nullptr;
    std::size_t length = 0;
    // The bytes are kept raw, with the two-byte list length in front. The string belongs to
    // Handle; it stays empty when the client sends no such extension, and the handshake goes on
    // either way.
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation, &offer,
                                  &length) == 1)
        static_cast<std::string*>(SSL_get_app_data(ssl))
            ->assign(reinterpret_cast<const char*>(offer), length);
    return SSL_CLIENT_HELLO_SUCCESS;
}

void UseCredential(SSL_CTX* ctx, const LoopbackServer::Tls& tls) {
    std::unique_ptr<BIO, decltype(&BIO_free)> certs(
        BIO_new_mem_buf(tls.certChainPem.data(), static_cast<int>(tls.certChainPem.size())),
        &BIO_free);
    // The first certificate in the PEM text must be the server's own. The BIO remembers its
    // position, so the loop below goes on with the rest as the chain.
    std::unique_ptr<X509, decltype(&X509_free)> leaf(
        PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!leaf || SSL_CTX_use_certificate(ctx, leaf.get()) != 1)
        throw std::runtime_error("loopback server: certificate");
    // The context takes ownership of each extra certificate, so it is not freed here.
    while (X509* extra = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr))
        SSL_CTX_add0_chain_cert(ctx, extra);
    // Reading ends with a "no more PEM" error, which is cleared so that a later SSL_get_error does
    // not take it for its own.
    ERR_clear_error();
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(
        BIO_new_mem_buf(tls.keyPem.data(), static_cast<int>(tls.keyPem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!key || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1)
        throw std::runtime_error("loopback server: key");
    // Minimum and maximum are set alike, so exactly this version is spoken. Security level 0 is
    // needed because OpenSSL's usual level can refuse old protocol versions. Zero keeps the
    // library's defaults.
    if (tls.maxProtocolVersion != 0) {
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_min_proto_version(ctx, tls.maxProtocolVersion);
        SSL_CTX_set_max_proto_version(ctx, tls.maxProtocolVersion);
    }
    if (tls.strictAlpn)
        SSL_CTX_set_alpn_select_cb(ctx, &RequireHttp11, nullptr);
    SSL_CTX_set_client_hello_cb(ctx, &RecordAlpnOffer, nullptr);
}

} // namespace

ServerConnection::ServerConnection(int fd, SSL* ssl, std::function<void(std::string_view)> record)
    : FFd(fd)
    , FSsl(ssl)
    , FRecord(std::move(record)) {}

// Makes one read, adds the bytes to FBuffer and to the record, and returns their number. On 0
// there was a close, an error or a timeout, and FPeerClosed tells whether the peer is gone.
std::size_t ServerConnection::ReadSome() {
    char chunk[16384];
    long n = 0;
    if (FSsl != nullptr)
        n = SSL_read(FSsl, chunk, sizeof chunk);
    else
        n = ::recv(AsNative(FFd), chunk, static_cast<IoLength>(sizeof chunk), 0);
    if (n <= 0) {
        // Taken first, because the OpenSSL calls below may change the thread's last error.
        // SSL_get_error in turn has to run before the error queue is cleared, since it looks
        // there.
        const bool stalled = LastCallStalled();
        const int sslErr = FSsl != nullptr ? SSL_get_error(FSsl, static_cast<int>(n)) : 0;
        ERR_clear_error();
        if (FSsl != nullptr)
            FPeerClosed =
                sslErr == SSL_ERROR_ZERO_RETURN || (sslErr == SSL_ERROR_SYSCALL && !stalled);
        else
            FPeerClosed = n == 0 || !stalled;
        return 0;
    }
    const auto size = static_cast<std::size_t>(n);
    FBuffer.append(chunk, size);
    FRecord(std::string_view(chunk, size));
    return size;
}

bool ServerConnection::ReadRequest() {
    std::size_t headerEnd;
    while ((headerEnd = FBuffer.find("\r\n\r\n")) == std::string::npos)
        if (ReadSome() == 0)
            return false;
    // The substring keeps the last header's line break. With "POST / HTTP/1.1" and
    // "Content-Length: 5" the header ends at 34, so the request is 34 + 4 + 5 = 43 bytes long.
    const std::size_t total = headerEnd + 4 + ContentLength(FBuffer.substr(0, headerEnd + 2));
    while (FBuffer.size() < total)
        if (ReadSome() == 0)
            return false;
    // Bytes past this request stay in the buffer for the next call, so requests sent back to back
    // are read one by one.
    FBuffer.erase(0, total);
    return true;
}

void ServerConnection::Write(std::string_view bytes) {
    // A call may take just part of the bytes, so the rest is sent in further rounds. Pieces stop
    // at 1 MiB because SSL_write takes an int length. When the peer is gone or stalls, the
    // remainder is dropped without a report.
    while (!bytes.empty()) {
        long n = 0;
        if (FSsl != nullptr)
            n = SSL_write(FSsl, bytes.data(),
                          static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
        else
            n = ::send(AsNative(FFd), bytes.data(),
                       static_cast<IoLength>(std::min<std::size_t>(bytes.size(), 1 << 20)),
                       kNoSignal);
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool ServerConnection::PeerClosedWithin(std::chrono::milliseconds limit) {
    // Bytes OpenSSL has already decrypted no longer make the socket readable, so they are asked
    // for first. There is one read at most: if it brings data and not a close, the data is
    // buffered and the answer is that of an open connection.
    if ((FSsl != nullptr && SSL_pending(FSsl) > 0) ||
        WaitReadable(FFd, static_cast<int>(limit.count())))
        ReadSome();
    return FPeerClosed;
}

void ServerConnection::RelayTo(std::uint16_t port) {
    const int target = static_cast<int>(::socket(AF_INET, SOCK_STREAM | kCloseOnExec, 0));
    if (target < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(AsNative(target), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0) {
        CloseSocket(target);
        return;
    }
    // Sent only after the target has accepted, so on a failed connect the client gets no answer
    // from here. From now on bytes are passed between the two sockets as they are, without FSsl.
    Write("HTTP/1.1 200 Connection established\r\n\r\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char chunk[16384];
    bool open = true;
    while (open && std::chrono::steady_clock::now() < deadline) {
        bool fromClient = false, fromTarget = false;
        // The wait is cut into 100 ms pieces so that the 30-second deadline is also noticed when
        // both sides are silent.
        if (!WaitEither(FFd, target, 100, fromClient, fromTarget))
            continue;
        if (fromClient) {
            const long n = ::recv(AsNative(FFd), chunk, static_cast<IoLength>(sizeof chunk), 0);
            if (n <= 0) {
                FPeerClosed = true;
                break;
            }
            // Only the client's direction is recorded; what the target answers is passed on and
            // not kept.
            FRecord(std::string_view(chunk, static_cast<std::size_t>(n)));
            open = ::send(AsNative(target), chunk, static_cast<IoLength>(n), kNoSignal) == n;
        }
        if (open && fromTarget) {
            const long n = ::recv(AsNative(target), chunk, static_cast<IoLength>(sizeof chunk), 0);
            open = n > 0 && ::send(AsNative(FFd), chunk, static_cast<IoLength>(n), kNoSignal) == n;
        }
    }
    CloseSocket(target);
}

// Reads until nothing more comes. What arrives meanwhile is recorded but not answered, and a peer
// that stays silent past the socket timeout gives false.
bool ServerConnection::WaitForPeerClose() {
    while (ReadSome() != 0) {
    }
    return FPeerClosed;
}

LoopbackServer::LoopbackServer()
    : LoopbackServer(Options{}) {}

LoopbackServer::LoopbackServer(Options options)
    : FOptions(std::move(options))
    , FCtx(nullptr, &SSL_CTX_free) {
    // The certificate and key are loaded before a socket or thread exists, so an exception from
    // here leaves neither behind.
    if (FOptions.tls) {
        FCtx.reset(SSL_CTX_new(TLS_server_method()));
        if (!FCtx)
            throw std::runtime_error("loopback server: TLS context");
        UseCredential(FCtx.get(), *FOptions.tls);
    }
    const int family = FOptions.ipv6 ? AF_INET6 : AF_INET;
    StartSockets();
    const int fd = static_cast<int>(::socket(family, SOCK_STREAM | kCloseOnExec, 0));
    // A socket that cannot be made or bound does not throw: the constructor returns without
    // starting the thread.
    if (fd < 0)
        return;
    sockaddr_storage addr{};
    SocketLength length = 0;
    if (FOptions.ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(FOptions.port);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&addr);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(FOptions.port);
        length = sizeof *a;
    }
    SetFlag(fd, SOL_SOCKET, SO_REUSEADDR);
    // With port 0 the system picks a free port, and getsockname writes it back into addr, where
    // FPort is read from.
    if (::bind(AsNative(fd), reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
        ::listen(AsNative(fd), 16) != 0 ||
        ::getsockname(AsNative(fd), reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        CloseSocket(fd);
        return;
    }
    FPort = ntohs(FOptions.ipv6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    // Set before the thread starts, since Serve reads it without a lock. The destructor goes by it
    // to tell whether there is a thread to join.
    FListenFd = fd;
    FThread = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
    {
        const std::lock_guard lock(FMutex);
        // Set before accept is woken, so that Serve finds it when the call returns. The join then
        // waits for a script that is still running.
        FStopping = true;
    }
    if (FListenFd >= 0) {
        WakeAccept(FListenFd);
        FThread.join();
        CloseSocket(FListenFd);
    }
}

std::string LoopbackServer::Url(std::string_view pathAndMore) const {
    const std::string host = FOptions.ipv6 ? "[::1]" : "127.0.0.1";
    return std::string(FOptions.tls ? "https" : "http") + "://" + host + ":" +
           std::to_string(FPort) + std::string(pathAndMore);
}

std::string LoopbackServer::HostHeader() const {
    const std::string host = FOptions.ipv6 ? "[::1]" : "127.0.0.1";
    const std::uint16_t defaultPort = FOptions.tls ? 443 : 80;
    return FPort == defaultPort ? host : host + ":" + std::to_string(FPort);
}

void LoopbackServer::Enqueue(Script script) {
    const std::lock_guard lock(FMutex);
    FScripts.push_back(std::move(script));
}

LoopbackServer::Script LoopbackServer::Reply(std::string answer) {
    return [answer = std::move(answer)](ServerConnection& connection) {
        if (!connection.ReadRequest())
            return;
        connection.Write(answer);
        // Keeps the connection open until the client closes it or the read times out, so it is not
        // the server that ends it first.
        connection.WaitForPeerClose();
    };
}

LoopbackServer::Script LoopbackServer::ReplyAndClose(std::string answer) {
    // Returning straight after the answer lets Handle end TLS and Serve close the socket, so the
    // client sees the server hang up.
    return [answer = std::move(answer)](ServerConnection& connection) {
        if (connection.ReadRequest())
            connection.Write(answer);
    };
}

bool LoopbackServer::WaitForExchanges(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(FMutex);
    // The count runs from the server's construction and not from this call, so a test waiting for
    // its third exchange passes 3. Exchanges that ended earlier satisfy it at once.
    return FChanged.wait_for(lock, limit, [&] { return FEnded >= count; });
}

std::vector<Exchange> LoopbackServer::Exchanges() const {
    // The copy is made under the lock and may show an exchange still under way, with just the
    // bytes received so far.
    const std::lock_guard lock(FMutex);
    return FExchanges;
}

std::vector<std::string> LoopbackServer::AlpnOffers() const {
    const std::lock_guard lock(FMutex);
    return FAlpnOffers;
}

void LoopbackServer::Serve() {
    BlockPipeSignalInThisThread();
    for (;;) {
        const int fd = Accept(FListenFd);
        {
            const std::lock_guard lock(FMutex);
            // Checked after each accept, whether it gave a connection or was woken by the
            // destructor. A client that slips in during the stop is closed without a script.
            if (FStopping) {
                if (fd >= 0)
                    CloseSocket(fd);
                return;
            }
        }
        if (fd < 0)
            continue;
        Handle(fd);
        CloseSocket(fd);
        {
            const std::lock_guard lock(FMutex);
            // Counted after the socket is closed, so whoever waits for this exchange also finds
            // its connection ended. A failed handshake counts as well.
            ++FEnded;
        }
        FChanged.notify_all();
    }
}

void LoopbackServer::Handle(int fd) {
    // Small answers go out at once instead of waiting on the peer's delayed acknowledgement.
    SetFlag(fd, IPPROTO_TCP, TCP_NODELAY);
    SetTimeouts(fd, kSocketTimeoutSeconds);

    std::size_t index;
    Script script;
    {
        const std::lock_guard lock(FMutex);
        // The exchange is entered before the handshake, so a client that fails it still shows up,
        // with nothing received. The index finds the entry again on each later access under the
        // lock.
        index = FExchanges.size();
        FExchanges.emplace_back();
        FExchanges.back().accepted = std::chrono::steady_clock::now();
        if (!FScripts.empty()) {
            script = std::move(FScripts.front());
            FScripts.pop_front();
        } else {
            script = Reply(std::string(kNoContent));
        }
    }
    auto record = [this, index](std::string_view bytes) {
        const std::lock_guard lock(FMutex);
        FExchanges[index].received.append(bytes);
    };

    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, &SSL_free);
    if (FCtx) {
        ssl.reset(SSL_new(FCtx.get()));
        SSL_set_fd(ssl.get(), fd);
        std::string alpnOffer;
        // Set before SSL_accept, because the hello callback writes the offer through this pointer
        // during the handshake.
        SSL_set_app_data(ssl.get(), &alpnOffer);
        const bool accepted = SSL_accept(ssl.get()) == 1;
        {
            const std::lock_guard lock(FMutex);
            FAlpnOffers.push_back(alpnOffer);
        }
        if (!accepted) {
            ERR_clear_error();
            return;
        }
    }
    ServerConnection connection(fd, ssl.get(), record);
    // Runs without the lock: each read calls record, which takes FMutex itself and would deadlock
    // if it were held here.
    script(connection);
    {
        const std::lock_guard lock(FMutex);
        FExchanges[index].peerClosed = connection.PeerClosed();
    }
    if (ssl)
        SSL_shutdown(ssl.get());
    // The error queue belongs to the thread, which serves the next connection too; an error left
    // in it could be blamed on that one.
    ERR_clear_error();
}

ParsedRequest ParsedRequest::From(std::string_view raw) {
    ParsedRequest parsed;
    const std::size_t headerEnd = raw.find("\r\n\r\n");
    // Without a blank line the whole text counts as the head and the body stays empty. Otherwise
    // the head stops before the last header's line break, so that line has none and ends the loop.
    std::string_view head = raw.substr(0, headerEnd);
    parsed.body = headerEnd == std::string_view::npos ? "" : std::string(raw.substr(headerEnd + 4));
    bool first = true;
    while (!head.empty()) {
        const std::size_t eol = head.find("\r\n");
        const std::string_view line = head.substr(0, eol);
        if (first)
            parsed.requestLine = line;
        else
            parsed.headerLines.emplace_back(line);
        first = false;
        head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
    }
    return parsed;
}

} // namespace wktest
