#pragma once

#include "convert.h"
#include "service.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wksink {

// One post as it arrived, with the answer given and the run's verdict.
struct Arrival {
    std::chrono::system_clock::time_point time;
    Post post;
    Answer answer;
    Run run;
    // A MessageCard that the trigger took, as the Adaptive Card it would be converted.
    std::optional<wkcards::Conversion> conversion;
};

// When a post arrived, as the sink shows it: "14:03:07", local time.
std::string ArrivalClock(std::chrono::system_clock::time_point time);

// What every connection is held to, however many are open. A connection carries one request.
struct Bounds {
    // From connecting (a TLS handshake included) to the request's last header line; past it the
    // connection is closed unanswered. A client that sends nothing is cut here too.
    std::chrono::milliseconds head{std::chrono::seconds(10)};
    // From the head to the body's last byte (408).
    std::chrono::milliseconds body{std::chrono::seconds(30)};
    // While a body arrives, a client that sends nothing this long gets 408; an answer that the
    // client has not taken whole this long after it was ready is cut.
    std::chrono::milliseconds stalled{std::chrono::seconds(10)};
    // Open at once. One more cuts the connection that has been reading its request longest; when
    // none is reading (all are being answered), the new one is closed at once.
    std::size_t connections = 1024;
    // What all open connections hold of their requests, heads and bodies together. Past it the
    // connection that has been reading longest is cut, until they fit.
    std::size_t heldBytes = 64 * 1024 * 1024;
    // What the arrivals kept for the page take, as the page's JSON; the oldest go first.
    std::size_t keptBytes = 64 * 1024 * 1024;
    // Arrivals waiting to be printed, and their bytes: what does not fit is not printed, and the
    // sink says how many on standard error and the page.
    std::size_t queuedArrivals = 1000;
    std::size_t queuedBytes = 16 * 1024 * 1024;
};

// The sink's HTTP side: one thread serves every connection, event by event, so that a slow or
// idle client costs a socket and a few KiB, never a thread. Each post goes to the service and
// the page's record on a second thread, in the order they arrived, and is answered once both
// are done; printing it is a third thread's, behind a bounded queue, so that output nobody reads
// costs lines, never answers.
class SinkServer {
public:
    // A body larger than this gets 413 and is not kept: well above the service's 28,672 bytes.
    static constexpr std::size_t kLargestBody = 1024 * 1024;
    // A request's line and headers: more gets 431, and so do more lines than kMostHeaderLines.
    static constexpr std::size_t kLargestHead = 32 * 1024;
    static constexpr std::size_t kMostHeaderLines = 100;
    // The page shows at most this many of the newest arrivals (and at most Bounds::keptBytes).
    static constexpr std::size_t kKeptArrivals = 200;
    // One answer of /arrivals is at most kLargestPage: the arrivals asked for, as many as fit
    // (always one), and whether more are waiting. One arrival's record is at most
    // kLargestRecord: a larger conversion is left out of it with a note, then the body is cut.
    static constexpr std::size_t kLargestPage = 8 * 1024 * 1024;
    static constexpr std::size_t kLargestRecord = 7 * 1024 * 1024;
    // What the page may load, and from where: the sink alone.
    static constexpr const char* kContentSecurityPolicy =
        "default-src 'self'; style-src 'self'; img-src 'self' data:; frame-ancestors 'none'";

    struct Tls {
        std::string certificateFile;
        std::string keyFile;
    };

    // What is printed of the arrivals, on the printing thread, in order.
    struct Output {
        // Prints one; returns whether the output took it. Output that is gone stops the sink
        // (OutputLost).
        std::function<bool(const Arrival&)> arrival;
        // Says that this many arrivals did not fit the queue, before the next that is printed.
        std::function<void(std::size_t count)> skipped = [](std::size_t) {};
    };

    SinkServer(Service& service, Output output, std::chrono::milliseconds delay = {},
               const std::optional<Tls>& tls = {}, Bounds bounds = Bounds());
    ~SinkServer();
    SinkServer(const SinkServer&) = delete;
    SinkServer& operator=(const SinkServer&) = delete;

    // Binds the address; port 0 picks a free one. Returns the port; throws std::runtime_error
    // when it cannot bind.
    int Bind(const std::string& address, int port);
    // Serves until Stop, on the calling thread.
    void Serve();
    // From any thread, a signal handler's included.
    void Stop();

    // Waits, at most `bound`, until every arrival answered so far has been printed or counted as
    // not printed. Returns whether it came to that.
    bool Flush(std::chrono::milliseconds bound);
    // Whether `print` found the output gone.
    bool OutputLost() const;

    // What the server's threads share: the source's own.
    struct State;

private:
    std::shared_ptr<State> F;
};

} // namespace wksink
