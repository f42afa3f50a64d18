// The pause after a failed login and the per-peer limit of failed logins.
#include "service/LoginThrottle.h"

#include "foundation/Clock.h"

#include <cstdlib>

// Counts failed logins per peer in a sliding window and works out how long a failed login is held
// back. Both allowed() and failed() run pruneLocked() under the mutex, so what is counted is what
// the window still holds. A call of allowed() records nothing: the caller has to report each
// failure through failed().
LoginThrottle& LoginThrottle::instance()
{
    // Never deleted: sessions may log in until the process ends.
    static LoginThrottle* throttle = new LoginThrottle();
    return *throttle;
}

LoginThrottle::LoginThrottle()
{
    pthread_mutex_init(&mutex_, nullptr);
}

int LoginThrottle::pauseMillis(int failures)
{
    // Worked out once, at the first call; a later change of the variable has no effect. "50" gives
    // 50, while "50x", "0" and "2000" leave 1000.
    static const int first = [] {
        const char* p = getenv("PYX_LOGIN_PAUSE_MILLIS");
        if (p) {
            char* end = nullptr;
            long n = strtol(p, &end, 10);
            if (end != p && *end == '\0' && n > 0 && n <= FirstPauseMillis)
                return int(n);
        }
        return FirstPauseMillis;
    }();
    if (failures <= 0)
        return 0;
    // With a first pause of 1000, failure 3 gives 1000 << 2 = 4000, and failure 9 is held at 4
    // doublings, 16000.
    int doublings = failures - 1 < PauseDoublings ? failures - 1 : PauseDoublings;
    return first << doublings;
}

void LoginThrottle::pruneLocked(time_t now)
{
    for (auto it = failures_.begin(); it != failures_.end();) {
        std::deque<time_t>& times = it->second;
        // A time later than now comes from before the clock was set back, and would otherwise
        // count for longer than the window.
        while (!times.empty() && (times.front() <= now - WindowSeconds || times.front() > now))
            times.pop_front();
        if (times.empty())
            it = failures_.erase(it);
        else
            ++it;
    }
    while ((int)failures_.size() > MaxPeers) {
        // Peers are compared by their latest failure; back() is valid because the loop above
        // erased every empty entry.
        auto oldest = failures_.begin();
        for (auto it = failures_.begin(); it != failures_.end(); ++it)
            if (it->second.back() < oldest->second.back())
                oldest = it;
        failures_.erase(oldest);
    }
}

bool LoginThrottle::allowed(const String& peer)
{
    time_t now = Clock::current().now();
    pthread_mutex_lock(&mutex_);
    pruneLocked(now);
    auto it = failures_.find(peer.cText());
    bool ok = it == failures_.end() || (int)it->second.size() < MaxFailures;
    pthread_mutex_unlock(&mutex_);
    return ok;
}

void LoginThrottle::failed(const String& peer)
{
    failuresTotal_++;
    time_t now = Clock::current().now();
    pthread_mutex_lock(&mutex_);
    // The entry is added before pruning, so the limit on peers holds again when the mutex is
    // released.
    failures_[peer.cText()].push_back(now);
    pruneLocked(now);
    pthread_mutex_unlock(&mutex_);
}
