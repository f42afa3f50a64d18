// Runs a helper program to the end of its output within a time limit: the version
// checks, drive detection and the helper-program calls use it.
//
// A run is bounded by the limit (ToolRun::Seconds) and by MaxLines lines: a program
// beyond either counts as one that does not end, the run throws "timeout", and the
// program is killed and reaped.
#pragma once

#include "foundation/String.h"

#include <string>
#include <vector>

class Process;

class ToolRun {
public:
    static constexpr int Seconds = 30;
    static constexpr int MaxLines = 20000;

    // The limit in force (Seconds unless a test set another; 0 restores it).
    static int limit();
    static void setLimit(int seconds);

    // Starts program with args, standard error merged into the lines, within the
    // limit; the caller deletes the Process. Throws what Process::start throws.
    static Process* start(const String& program, const std::vector<std::string>& args);
    // Runs program to its end: its lines and (when status is given) its exit status.
    // Throws "timeout" (see above).
    static std::vector<std::string> run(
        const String& program, const std::vector<std::string>& args, int* status);
};
