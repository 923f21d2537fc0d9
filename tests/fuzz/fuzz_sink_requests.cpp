// webhook-sink's server on whole connections: the fuzzer's bytes are all that a client sends,
// then it closes its side. Whatever they are, the sink answers once at most (after a 100
// Continue it asked for), in HTTP/1.1, within its bound on an answer's size, and ends the
// connection: a client that has sent all it will is never left waiting for good.

#include "server.h"
#include "service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

int SinkPort() {
    // One sink for the whole run, never destroyed: its threads serve until the process ends.
    static const int port = [] {
        auto* service = new wksink::Service("0a1b2c3d4e5f0a1b2c3d4e5f0a1b2c3d", "S1gnature", false);
        auto* server =
            new wksink::SinkServer(*service, {[](const wksink::Arrival&) { return true; }});
        const int bound = server->Bind("127.0.0.1", 0);
        std::thread([server] { server->Serve(); }).detach();
        return bound;
    }();
    return port;
}

void Fail(const char* why, std::string_view answer) {
    std::fprintf(stderr, "%s: %.*s\n", why,
                 static_cast<int>(std::min<std::size_t>(answer.size(), 300)), answer.data());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(SinkPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::abort();
    // The sink may answer and close before it has read everything: what is left is not sent.
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t wrote = ::send(client, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (wrote <= 0)
            break;
        sent += static_cast<std::size_t>(wrote);
    }
    ::shutdown(client, SHUT_WR);
    // Past the sink's longest bound on a request (its body's 30 s), so that only a connection the
    // sink leaves open for good fails here; the wait also rides out loopback's own retransmission
    // backoff at the fuzzer's rate of new connections, which once in 100,000 delays one by ~5 s.
    const timeval wait{40, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answer;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::recv(client, buffer, sizeof buffer, 0)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(got));
        if (answer.size() > wksink::SinkServer::kLargestPage + 64 * 1024)
            Fail("an answer over its bound", answer);
    }
    ::close(client);
    if (got < 0 && errno != ECONNRESET)
        Fail("the connection was left open after the client's end", answer);
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    std::string_view rest = answer;
    if (rest.starts_with(kContinue))
        rest.remove_prefix(kContinue.size());
    if (!rest.empty() && !rest.starts_with("HTTP/1.1 "))
        Fail("not an HTTP/1.1 answer", answer);
    if (rest.empty())
        return 0;
    // One answer and nothing after it: its head, then as many bytes as it says (none for HEAD).
    const std::size_t head = rest.find("\r\n\r\n");
    const std::size_t length = rest.find("\r\nContent-Length: ");
    if (head == std::string_view::npos || length == std::string_view::npos || length > head)
        Fail("an answer without its head or its length", answer);
    const std::size_t body = rest.size() - head - 4;
    if (body != 0 && body != std::strtoull(rest.data() + length + 18, nullptr, 10))
        Fail("more or less than one answer", answer);
    return 0;
}
