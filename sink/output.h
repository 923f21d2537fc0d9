#pragma once

#include "server.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace wksink {

// Arrivals on their way to standard output, on a thread of their own behind a bounded queue:
// Push never waits, so a reader that stops reading costs lines, never answers. What does not
// fit is counted, and said before the next line that is printed.
class OutputQueue {
public:
    struct Printing {
        // Prints one arrival; returns whether the output took it. False ends the printing.
        std::function<bool(const Arrival&)> arrival;
        // Says that `count` arrivals were not printed, before the next one that is.
        std::function<void(std::size_t count)> skipped;
        // Called once, on the printing thread, when `arrival` found the output gone.
        std::function<void()> lost;
    };

    OutputQueue(Printing printing, std::size_t most, std::size_t bytes);
    // Drops what waits (Flush first to print it), and gives the line being written kLastLine to
    // finish; after it, no call of Printing's functions begins.
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Never waits: an arrival that does not fit is counted as not printed.
    void Push(Arrival arrival);
    // Arrivals not printed so far, for lack of room or of a reader.
    std::size_t Unprinted() const;
    // Waits, at most `bound`, until every arrival pushed so far is printed or counted.
    bool Flush(std::chrono::milliseconds bound) const;

    static constexpr std::chrono::milliseconds kLastLine{200};

private:
    struct Shared;
    std::shared_ptr<Shared> F;
};

} // namespace wksink
