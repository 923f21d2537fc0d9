#pragma once

#include "convert.h"
#include "guard.h"
#include "service.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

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

// How long a client may take: one that sends nothing for `stalled` is cut, and so is one
// whose body has not arrived whole `request` after its head (one that trickles). Each
// connection carries one request, and lives at most its head's and its answer's `stalled`, the
// `request` and the answer's delay, so that no client holds a worker past these.
struct Patience {
    std::chrono::milliseconds stalled{std::chrono::seconds(10)};
    std::chrono::milliseconds request{std::chrono::seconds(30)};
};

// The sink's HTTP side, on cpp-httplib: every post goes to the service, one at a time, and each
// arrival is handed on once it is answered.
class SinkServer {
public:
    // A body larger than this gets 413 and is not kept: well above the service's 28,672 bytes.
    static constexpr std::size_t kLargestBody = 1024 * 1024;
    // What a connection may send besides its body (its request line and headers): more is cut.
    static constexpr std::size_t kLargestHead = 256 * 1024;
    // The page shows this many of the newest arrivals; older ones are dropped, and it says so.
    static constexpr std::size_t kKeptArrivals = 200;
    // What the page may load, and from where: the sink alone.
    static constexpr const char* kContentSecurityPolicy =
        "default-src 'self'; style-src 'self'; img-src 'self' data:; frame-ancestors 'none'";

    struct Tls {
        std::string certificateFile;
        std::string keyFile;
    };

    SinkServer(Service& service, std::function<void(const Arrival&)> arrived,
               std::chrono::milliseconds delay = {}, const std::optional<Tls>& tls = {},
               Patience patience = Patience());
    ~SinkServer();
    SinkServer(const SinkServer&) = delete;
    SinkServer& operator=(const SinkServer&) = delete;

    // Binds the address; port 0 picks a free one. Returns the port; throws std::runtime_error
    // when it cannot bind.
    int Bind(const std::string& address, int port);
    // Serves until Stop.
    void Serve();
    void Stop();

private:
    void ServePage(const httplib::Request& request, httplib::Response& response);
    void Keep(const Arrival& arrival, const std::string& head);
    bool HostAllowed(const std::string& host) const;

    Service& FService;
    std::function<void(const Arrival&)> FArrived;
    std::chrono::milliseconds FDelay;
    Patience FPatience;
    std::unique_ptr<httplib::Server> FServer;
    ConnectionGuard FGuard; // in front of FServer, which listens on loopback
    int FServerPort = 0;
    std::mutex FMutex;               // the service, and the arrivals below
    std::deque<std::string> FKept;   // the newest arrivals, each as the page's JSON object
    std::size_t FSequence = 0;       // the last arrival's number
    std::vector<std::string> FHosts; // the Host values the page answers to
};

} // namespace wksink
