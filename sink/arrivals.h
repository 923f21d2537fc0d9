#pragma once

#include "server.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace wksink {

// The arrivals the page shows, each as the page's JSON object with the secrets of the URL it came
// to hidden: the newest, at most kKeptArrivals of them and at most a budget of bytes, the oldest
// dropped first. Shared by the thread that keeps them and the one that serves the page.
class ArrivalStore {
public:
    explicit ArrivalStore(std::size_t keptBytes)
        : FKeptBytes(keptBytes) {}

    // Keeps the arrival, `head` being its request line and headers as they arrived. From one
    // thread at a time.
    void Keep(const Arrival& arrival, const std::string& head);
    // The answer to /arrivals?after=N: the kept arrivals after the N-th, oldest first, as many
    // as fit kLargestPage (at least one), whether more are waiting, and how many arrivals were
    // not printed.
    std::string Page(std::size_t after, std::size_t unprinted) const;

private:
    const std::size_t FKeptBytes;
    mutable std::mutex FMutex;
    std::deque<std::shared_ptr<const std::string>> FKept; // oldest first
    std::size_t FBytes = 0;                               // what FKept's records take
    std::size_t FSequence = 0;                            // the last arrival's number
};

} // namespace wksink
