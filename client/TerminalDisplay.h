// The display on a terminal: step lines scroll above a block of bars that is redrawn in
// place (at once when a bar starts, ends or reaches a new whole percent, else at most
// ten times a second).
#pragma once

#include "Display.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

class TerminalDisplay : public Display {
public:
    // Writes to out (a terminal); width -1 asks the terminal for its width each time.
    TerminalDisplay(FILE* out, bool colour, bool verbose, int width = -1);
    ~TerminalDisplay() override;

    void step(const std::string& kind, const std::string& text) override;
    void info(const std::string& text) override;
    void warning(const std::string& text) override;
    void detail(const std::string& text) override;
    void progress(const Progress& p) override;
    void endProgress(const std::string& key) override;
    void finished(bool ok, const std::string& kind, const std::string& text) override;

private:
    struct Bar {
        Progress last;
        std::chrono::steady_clock::time_point started;
        double startPercent = 0;
        long long startDone = 0;
    };

    // Prints a line above the bars.
    void line(const std::string& text, const char* colour);
    void erase();
    void draw();
    std::string tail(const Bar& bar) const;
    int columns() const;

    FILE* out_;
    bool colour_;
    bool verbose_;
    int width_;
    std::vector<Bar> bars_;
    int drawn_ = 0; // lines of bars on the screen now
    std::chrono::steady_clock::time_point lastDraw_;
};
