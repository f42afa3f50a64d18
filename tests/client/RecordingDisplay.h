// A display that keeps what it was told, for the tests of the parts that report.
#pragma once

#include "Display.h"

#include <string>
#include <vector>

// Implements Display by storing messages instead of drawing them. Steps, infos and the final
// result share events in the order of the calls, told apart by a prefix, while warnings and
// details have their own lists. Only the latest percentage is kept, -1 before the first report.
class RecordingDisplay : public Display {
public:
    void step(const std::string& kind, const std::string& text) override
    {
        events.push_back(kind + ": " + text);
    }
    void info(const std::string& text) override { events.push_back("info: " + text); }
    void warning(const std::string& text) override { warnings.push_back(text); }
    void detail(const std::string& text) override { details.push_back(text); }
    void progress(const Progress& p) override { lastPercent = p.percent; }
    void endProgress(const std::string&) override { }
    void finished(bool ok, const std::string&, const std::string& text) override
    {
        events.push_back((ok ? "done: " : "failed: ") + text);
    }

    std::vector<std::string> events, warnings, details;
    double lastPercent = -1;
};
