// The brakes on guessing passwords: a pause after each failed login on a connection,
// and a limit on the failed logins of one peer address.
//
// A connection answers its n-th failed login in a row only after pauseMillis(n): 1
// second, doubling up to 16. A peer address with MaxFailures failed logins within the
// last WindowSeconds is refused further tries until the oldest of them is that old.
// Together they hold one connection to a few guesses a minute, and many connections of
// one peer to MaxFailures a minute.
#pragma once

#include "foundation/String.h"

#include <atomic>
#include <ctime>
#include <deque>
#include <map>
#include <pthread.h>
#include <string>

class LoginThrottle {
public:
    // The one throttle of the process.
    static LoginThrottle& instance();

    // True while peer (a dotted address, or "unknown") may try a login now.
    bool allowed(const String& peer);
    // Records a failed login of peer.
    void failed(const String& peer);
    // The failed logins recorded since the start (read without the mutex).
    long long failuresTotal() const { return failuresTotal_.load(); }

    // The pause before the reply to the n-th failed login in a row (n from 1), in
    // milliseconds. The environment variable PYX_LOGIN_PAUSE_MILLIS may shorten the
    // first pause for tests, never lengthen it; the last stays 16 times the first.
    static int pauseMillis(int failures);

    static const int FirstPauseMillis = 1000;
    static const int PauseDoublings = 4; // 1, 2, 4, 8, 16 seconds
    static const int MaxFailures = 10;
    static const int WindowSeconds = 60;
    // Peers remembered at most (those whose failures are oldest are forgotten first).
    static const int MaxPeers = 4096;

private:
    LoginThrottle();
    // Forgets the failures that left the window, and peers beyond MaxPeers. Called
    // with mutex_ held.
    void pruneLocked(time_t now);

    // Guards failures_; taken alone.
    pthread_mutex_t mutex_;
    // The times of each peer's failed logins within the window, oldest first.
    std::map<std::string, std::deque<time_t>> failures_;
    std::atomic<long long> failuresTotal_{0};
};
