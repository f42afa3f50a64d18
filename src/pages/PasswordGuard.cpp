// The pause and the per-peer limit of failed administrator password checks.
#include "pages/PasswordGuard.h"

#include "foundation/Clock.h"

#include <cerrno>

// Keeps the times of recent failed checks by peer and makes the answer to a failure wait. A caller
// asks mayCheck() first, reports a failure with recordFailure(), then calls pause(). The failure
// lists are shared under one mutex, while a Deferral is found through a thread-local pointer and
// affects its own thread alone.
PasswordGuard& PasswordGuard::instance()
{
    static PasswordGuard guard;
    return guard;
}

PasswordGuard::PasswordGuard()
{
    pthread_mutex_init(&mutex_, nullptr);
}

void PasswordGuard::expireLocked(time_t now)
{
    for (auto it = failures_.begin(); it != failures_.end();) {
        std::deque<time_t>& times = it->second;
        // Times are appended in order, so the oldest is in front. A failure at second 100 counts
        // through 159 and goes at 160.
        while (!times.empty() && now - times.front() >= WindowSeconds)
            times.pop_front();
        if (times.empty())
            it = failures_.erase(it);
        else
            ++it;
    }
}

bool PasswordGuard::mayCheck(const std::string& peer)
{
    time_t now = Clock::current().now();
    pthread_mutex_lock(&mutex_);
    expireLocked(now);
    auto it = failures_.find(peer);
    // Nine failures still allow a check; ten do not.
    bool may = it == failures_.end() || it->second.size() < size_t(MaxFailures);
    pthread_mutex_unlock(&mutex_);
    return may;
}

void PasswordGuard::recordFailure(const std::string& peer)
{
    time_t now = Clock::current().now();
    pthread_mutex_lock(&mutex_);
    expireLocked(now);
    std::deque<time_t>& times = failures_[peer];
    // Refused checks are not recorded, so one peer never holds more than this.
    if (times.size() < size_t(MaxFailures))
        times.push_back(now);
    pthread_mutex_unlock(&mutex_);
}

namespace {

thread_local PasswordGuard::Deferral* deferral = nullptr;

} // namespace

PasswordGuard::Deferral::Deferral() : outer_(deferral)
{
    deferral = this;
}

PasswordGuard::Deferral::~Deferral()
{
    deferral = outer_;
}

void PasswordGuard::Deferral::payOwed()
{
    if (!owed_)
        return;
    owed_ = false;
    Deferral* self = deferral;
    // Cleared so that pause() really waits instead of noting the debt again.
    deferral = nullptr;
    PasswordGuard::instance().pause();
    deferral = self;
}

void PasswordGuard::pause()
{
    if (deferral) {
        deferral->owed_ = true;
        return;
    }
    pthread_mutex_lock(&mutex_);
    void (*installed)() = pause_;
    // Released before waiting, so other peers' checks are not held up.
    pthread_mutex_unlock(&mutex_);
    if (installed) {
        installed();
        return;
    }
    struct timespec left = {PauseSeconds, 0};
    // When a signal interrupts it, nanosleep leaves the remaining time in left.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void PasswordGuard::setPause(void (*pause)())
{
    pthread_mutex_lock(&mutex_);
    pause_ = pause;
    pthread_mutex_unlock(&mutex_);
}

void PasswordGuard::forget()
{
    pthread_mutex_lock(&mutex_);
    failures_.clear();
    pthread_mutex_unlock(&mutex_);
}
