// A session for the job tests: the JobReporter of a protocol session without a
// connection. It records what the job says, and its client answers as the test tells it.
#pragma once

#include "jobs/JobProbes.h"
#include "jobs/JobReporter.h"

#include "../drives/DriveSandbox.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class JobSession : public JobReporter {
public:
    explicit JobSession(SteppingClock& clock) : clock_(clock) { }

    BurnOptions& options() override { return options_; }
    const BurnOptions& options() const override { return options_; }
    Session* projectSession() override { return nullptr; }
    JobRequester requester() const override
    {
        JobRequester who;
        who.connectionNo = 3;
        who.userID = "alice";
        who.userWord2 = "alice";
        who.peerName = "127.0.0.1";
        return who;
    }

    void replyOK(const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        note("OK", format, args);
        va_end(args);
    }
    void replyERR(const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        note("ERR", format, args);
        va_end(args);
    }
    void sendLine(const char* keyword, const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        note(keyword, format, args);
        va_end(args);
    }
    void sendNumbered(int, int code, const char* text, int) override
    {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.push_back(std::to_string(code) + " " + text);
    }

    bool isCommandCancelled() override { return false; }
    // Each wait lets the clock run for the seconds asked; then the test's hook may
    // change the world. 1 once the input ended.
    int waitForClient(int seconds) override
    {
        clock_.sleep(seconds);
        waits++;
        if (onWait)
            onWait(waits.load());
        return inputEnded ? 1 : 0;
    }
    bool filterCancel(bool readFromClient, int) override { return readFromClient && inputEnded; }
    bool isOffline() const override { return offline_; }
    void setOffline(bool offline) override { offline_ = offline; }

    void sendWriterStatus() override { statusCalls++; }
    String* textHook(const String& text) override { return new String(text); }
    MediumPolicy mediumPolicy() const override { return policy; }
    int nextToolRun() override { return ++toolRuns_; }

    // The lines so far ("HINT writer reserved", "OK burning offline"), and forgets them.
    std::vector<std::string> takeLines()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<std::string> lines;
        lines.swap(lines_);
        return lines;
    }

    MediumPolicy policy = MediumPolicy::Plain;
    std::atomic<bool> inputEnded{false};
    std::atomic<int> waits{0};
    std::atomic<int> statusCalls{0};
    std::function<void(int)> onWait;

private:
    void note(const char* keyword, const char* format, va_list args)
    {
        char text[8192];
        vsnprintf(text, sizeof text, format, args);
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.push_back(std::string(keyword) + " " + text);
    }

    SteppingClock& clock_;
    BurnOptions options_;
    std::atomic<bool> offline_{false};
    std::atomic<int> toolRuns_{0};
    std::mutex mutex_; // guards lines_
    std::vector<std::string> lines_;
};
