// A one-way handshake between threads.
#include "support/Handshake.h"

#include <chrono>

void Handshake::signal()
{
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    changed_.notify_all();
}

bool Handshake::wait(int millis)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping and after each wake, so an earlier signal() is not
    // missed and a spurious wake does not end the wait.
    return changed_.wait_for(lock, std::chrono::milliseconds(millis), [this] { return done_; });
}

bool Handshake::signalled()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}
