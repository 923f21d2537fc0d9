#include "output.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace wksink {

// Owned by the queue and its thread together, so that a thread left behind in a write keeps
// what it uses.
struct OutputQueue::Shared {
    Printing printing;
    std::size_t most;
    std::size_t bytes;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Arrival> waiting;
    std::size_t waitingBytes = 0;
    std::size_t unprinted = 0; // all so far
    std::size_t unsaid = 0;    // of those, the ones not yet said
    bool busy = false;         // an arrival is being printed
    bool closing = false;
    bool gone = false; // the output is gone: everything from now on is unprinted

    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return closing || !waiting.empty() || (unsaid && !gone); });
            // Once the queue has ended, nothing of its owner is called again.
            if (closing)
                return;
            if (unsaid > 0 && !gone) {
                const std::size_t count = std::exchange(unsaid, 0);
                lock.unlock();
                printing.skipped(count);
                lock.lock();
                changed.notify_all();
                continue;
            }
            Arrival next = std::move(waiting.front());
            waiting.pop_front();
            waitingBytes -= next.post.body.size();
            busy = true;
            lock.unlock();
            const bool written = printing.arrival(next);
            lock.lock();
            busy = false;
            if (!written && !gone && !closing) {
                gone = true;
                unprinted += 1 + waiting.size();
                waiting.clear();
                waitingBytes = 0;
                lock.unlock();
                printing.lost();
                lock.lock();
            }
            changed.notify_all();
        }
    }
};

OutputQueue::OutputQueue(Printing printing, std::size_t most, std::size_t bytes)
    : F(std::make_shared<Shared>()) {
    F->printing = std::move(printing);
    F->most = most;
    F->bytes = bytes;
    std::thread([shared = F] { shared->Run(); }).detach();
}

// What still waits is dropped, and the line being written gets a moment to finish. The thread
// is detached: past that moment it stays in a write that nobody reads until the process ends,
// holding its own share of the state, and calls nothing of the owner's after that write.
OutputQueue::~OutputQueue() {
    std::unique_lock lock(F->mutex);
    F->closing = true;
    F->waiting.clear();
    F->changed.notify_all();
    F->changed.wait_for(lock, kLastLine, [this] { return !F->busy; });
}

void OutputQueue::Push(Arrival arrival) {
    const std::lock_guard lock(F->mutex);
    const std::size_t size = arrival.post.body.size();
    if (F->gone || F->waiting.size() >= F->most || F->waitingBytes + size > F->bytes) {
        ++F->unprinted;
        ++F->unsaid;
    } else {
        F->waiting.push_back(std::move(arrival));
        F->waitingBytes += size;
    }
    F->changed.notify_all();
}

std::size_t OutputQueue::Unprinted() const {
    const std::lock_guard lock(F->mutex);
    return F->unprinted;
}

bool OutputQueue::Flush(std::chrono::milliseconds bound) const {
    std::unique_lock lock(F->mutex);
    return F->changed.wait_for(lock, bound, [this] {
        return F->waiting.empty() && !F->busy && (F->unsaid == 0 || F->gone);
    });
}

} // namespace wksink
