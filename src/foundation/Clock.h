// The seam through which the server reads the time and waits, so tests can set both.
#pragma once

#include <ctime>

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since the epoch.
    virtual time_t now() const;
    // Waits seconds (nothing for 0 or less). A test clock may move its time on instead.
    virtual void sleep(int seconds) const;

    // The process-wide clock (the system clock unless a test installed another).
    static const Clock& current();
    // Installs clock (not owned; null restores the system clock). For tests.
    static void install(const Clock* clock);
};
