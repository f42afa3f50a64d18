// Test helpers: the process-wide log opened on a temporary directory, and a settable clock.
#pragma once

#include "foundation/Clock.h"
#include "foundation/Log.h"

#include "support/TempDir.h"

#include <cstdlib>
#include <ctime>
#include <string>

class FakeClock : public Clock {
public:
    explicit FakeClock(time_t t = 0) : t_(t) { }
    time_t now() const override { return t_; }
    void set(time_t t) { t_ = t; }
    // Seconds since the epoch of a UTC date and time.
    static time_t at(int year, int month, int day, int hour, int minute, int second)
    {
        struct tm t = {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        return timegm(&t);
    }

private:
    time_t t_;
};

// Opens the log on a fresh directory with the given settings and the fake clock
// (local time is UTC); closes the log and removes the directory at the end.
class LogCapture {
public:
    explicit LogCapture(int logLevel, bool supportForm = false, const char* debug = "",
        time_t now = FakeClock::at(2026, 12, 20, 13, 5, 9))
        : clock_(now), dir_("pyx-log")
    {
        setenv("TZ", "UTC0", 1);
        tzset();
        Clock::install(&clock_);
        Log::instance().configure(logLevel, debug, supportForm, dir_.path().c_str());
        Log::instance().open(false);
    }
    ~LogCapture()
    {
        Log::instance().close();
        Log::instance().configure(0, "", false, "");
        Clock::install(nullptr);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::string& dir() const { return dir_.path(); }
    FakeClock& clock() { return clock_; }
    // The whole text of a file in the log directory ("log" by default), "" when absent.
    std::string read(const std::string& name = "log") const { return dir_.read(name); }
    bool contains(const std::string& text) const { return read().find(text) != std::string::npos; }

private:
    FakeClock clock_;
    TempDir dir_;
};
