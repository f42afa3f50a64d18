// The display for scripts: one JSON object per line and event on out, each with the
// member "event" ("step", "info", "warning", "detail", "progress", "end", "done",
// "error") and the others the event has ("kind", "text", "bar", "label", "percent",
// "bytes", "total", "rate", "left"). Moving bars are written when their whole percent
// changes. An error also goes to standard error as a plain line.
#pragma once

#include "Display.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

class JsonDisplay : public Display {
public:
    JsonDisplay(FILE* out, bool verbose) : out_(out), verbose_(verbose) { }

    void step(const std::string& kind, const std::string& text) override;
    void info(const std::string& text) override;
    void warning(const std::string& text) override;
    void detail(const std::string& text) override;
    void progress(const Progress& p) override;
    void endProgress(const std::string& key) override;
    void finished(bool ok, const std::string& kind, const std::string& text) override;

private:
    struct Bar {
        std::chrono::steady_clock::time_point started;
        long long startDone = 0;
        int lastPercent = -1;
    };
    void emit(const nlohmann::json& object);

    FILE* out_;
    bool verbose_;
    std::map<std::string, Bar> bars_;
};
