// What the client shows of its work: one line per step, progress bars on a terminal,
// plain lines without bars elsewhere, or one JSON object per event for scripts.
#pragma once

#include <memory>
#include <string>

// The state of one bar. Bars are told apart by key ("upload", "writer 1", ...).
struct Progress {
    std::string key;
    std::string label; // what the bar shows before itself ("writing", "writer 2 writing")
    double percent = 0; // 0 .. 100
    long long done = -1; // bytes done and in all, for the rate; -1 when the step has no byte count
    long long total = -1;
};

class Display {
public:
    enum Mode { Terminal, Plain, Json };

    virtual ~Display() = default;

    // A step in plain words; kind names it for scripts ("upload", "waiting", "reserved",
    // "writing", ...).
    virtual void step(const std::string& kind, const std::string& text) = 0;
    // A line of the server meant for the user ("INFO"), shown as it is.
    virtual void info(const std::string& text) = 0;
    // Something the user should know that does not stop the work.
    virtual void warning(const std::string& text) = 0;
    // Raw tool output and unknown lines; shown only with --verbose.
    virtual void detail(const std::string& text) = 0;
    // Starts or moves a bar. The display computes rate and time left itself.
    virtual void progress(const Progress& p) = 0;
    // Ends a bar (it disappears from a terminal).
    virtual void endProgress(const std::string& key) = 0;
    // The last line: success on standard output, failure on standard error.
    virtual void finished(bool ok, const std::string& kind, const std::string& text) = 0;

    // The display for mode; colours only on a terminal and never with NO_COLOR set.
    static std::unique_ptr<Display> create(Mode mode, bool verbose);
    // Terminal when standard output is one, else Plain.
    static Mode defaultMode();
};
