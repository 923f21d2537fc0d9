// A peer that answers without end costs the client no more memory than its cap. A program of its
// own, so that nothing else has raised the peak it measures.

#include "client_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace wktest;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

#ifndef _WIN32
std::size_t PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}
#endif

} // namespace

// With its length announced, the body is refused before it is read; sent in chunks, it is read
// up to the cap and no further.
TEST(AnswerCap, A64MiBAnswerRaisesThePeakByLittleMoreThanTheCap) {
#if defined(_WIN32)
    GTEST_SKIP() << "peak memory is read through getrusage";
#elif defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine";
#else
    static const std::string chunk(kMiB, 'z');
    static const std::string chunked = [] {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", kMiB);
        return size + chunk + "\r\n";
    }();
    LoopbackServer server;
    server.Enqueue(LoopbackServer::Reply(std::string(LoopbackServer::kNoContent)));
    for (const bool announced : {true, false})
        server.Enqueue([announced](ServerConnection& connection) {
            connection.ReadRequest();
            connection.Write(announced ? "HTTP/1.1 200 OK\r\nContent-Length: " +
                                             std::to_string(64 * kMiB) + "\r\n\r\n"
                                       : "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            for (int i = 0; i < 64 && !connection.PeerClosed(); ++i)
                connection.Write(announced ? chunk : chunked);
        });
    const auto client = Client(server.Url());
    EXPECT_EQ(client->SendMessage(u"x"), u""); // libcurl and its buffers in place first
    for (const char* how : {"announced", "chunked"}) {
        SCOPED_TRACE(how);
        const std::size_t before = PeakResidentBytes();
        EXPECT_EQ(client->SendMessage(u"x"),
                  u"The answer's body is larger than 16 MiB; the rest of it was not read");
        const std::size_t after = PeakResidentBytes();
        EXPECT_LT(after - before, 16 * kMiB + 4 * kMiB)
            << "the peak rose by " << (after - before) / kMiB << " MiB";
    }
#endif
}
