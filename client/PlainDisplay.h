// The display for a pipe, a log or CI: the steps as plain lines, no bars, no colour;
// a bar shows only its start (as its step line) and nothing while it moves.
#pragma once

#include "Display.h"

#include <cstdio>

class PlainDisplay : public Display {
public:
    PlainDisplay(FILE* out, bool verbose) : out_(out), verbose_(verbose) { }

    void step(const std::string& kind, const std::string& text) override;
    void info(const std::string& text) override;
    void warning(const std::string& text) override;
    void detail(const std::string& text) override;
    void progress(const Progress&) override { }
    void endProgress(const std::string&) override { }
    void finished(bool ok, const std::string& kind, const std::string& text) override;

private:
    FILE* out_;
    bool verbose_;
};
