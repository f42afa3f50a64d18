// Slows down the guessing of the administrator password through the configuration
// forms: a failed check is answered only after a pause, and a peer that failed too
// often within a minute is refused without a check.
#pragma once

#include <ctime>
#include <deque>
#include <map>
#include <pthread.h>
#include <string>

class PasswordGuard {
public:
    // More failed checks than this within WindowSeconds from one peer address are
    // refused unchecked until the oldest of them is older than the window.
    static constexpr int MaxFailures = 10;
    static constexpr int WindowSeconds = 60;
    // The pause before a failed or refused check is answered.
    static constexpr int PauseSeconds = 1;

    // The one guard of the process.
    static PasswordGuard& instance();

    // True when peer may have a password checked now (fewer than MaxFailures failures
    // in the last WindowSeconds, by Clock::current()).
    bool mayCheck(const std::string& peer);
    // One failed check of peer, now.
    void recordFailure(const std::string& peer);
    // Waits PauseSeconds (or runs the pause a test installed); while a Deferral lives
    // on the calling thread, only notes there that the pause is owed.
    void pause();

    // Lets the caller pay a pause later, outside its own locks: a failed check must
    // not hold back the forms of others for the length of its pause.
    class Deferral {
    public:
        Deferral();
        ~Deferral();
        Deferral(const Deferral&) = delete;
        Deferral& operator=(const Deferral&) = delete;
        // True when a pause was asked for since the last payOwed().
        bool owed() const { return owed_; }
        // Pauses once if a pause is owed.
        void payOwed();

    private:
        friend class PasswordGuard;
        Deferral* outer_;
        bool owed_ = false;
    };

    // For tests: pause replaces the wait (null: the real one); forget drops all failures.
    void setPause(void (*pause)());
    void forget();

private:
    PasswordGuard();
    // Drops the failures older than the window; mutex_ held.
    void expireLocked(time_t now);

    // Guards failures_ and pause_; taken alone, nothing else is locked inside it.
    pthread_mutex_t mutex_;
    std::map<std::string, std::deque<time_t>> failures_;
    void (*pause_)() = nullptr;
};
