// A one-way handshake between threads: one thread says it got somewhere, another waits
// for that instead of sleeping and hoping.
#pragma once

#include <condition_variable>
#include <mutex>

class Handshake {
public:
    // Marks the point as reached (for good) and wakes every waiter.
    void signal();
    // True once signal() was called; false when millis passed first.
    bool wait(int millis);
    // True when signal() was called (does not wait).
    bool signalled();

private:
    // Guards done_.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};
