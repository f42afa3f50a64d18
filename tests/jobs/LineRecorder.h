// The session side of a job for the job tests: a JobReporter that keeps every line the
// job sends, and the message of a failure a run throws.
#pragma once

#include "foundation/Exception.h"
#include "jobs/JobReporter.h"

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Keeps every line the job sends.
class LineRecorder : public JobReporter {
public:
    BurnOptions& options() override { return options_; }
    const BurnOptions& options() const override { return options_; }
    Session* projectSession() override { return nullptr; }
    JobRequester requester() const override { return JobRequester(); }
    void replyOK(const char*, ...) override { }
    void replyERR(const char*, ...) override { }
    void sendLine(const char* keyword, const char* format, ...) override
    {
        char text[8192];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        lines.push_back(std::string(keyword) + " " + text);
    }
    void sendNumbered(int, int code, const char* text, int) override
    {
        lines.push_back(std::to_string(code) + " " + text);
    }
    bool isCommandCancelled() override { return false; }
    int waitForClient(int) override { return 0; }
    bool filterCancel(bool, int) override { return false; }
    bool isOffline() const override { return false; }
    void sendWriterStatus() override { }
    void setOffline(bool) override { }
    String* textHook(const String& text) override { return new String(text); }
    MediumPolicy mediumPolicy() const override { return MediumPolicy::Plain; }
    int nextToolRun() override { return ++toolRuns_; }

    bool has(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }
    bool hasPrefix(const std::string& prefix) const
    {
        for (const std::string& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }

    std::vector<std::string> lines;
    BurnOptions options_;
    int toolRuns_ = 0;
};

// The message of the exception run throws, "(none)" when it throws none.
inline std::string failureOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        return e->getMessage().cText();
    }
    return "(none)";
}
