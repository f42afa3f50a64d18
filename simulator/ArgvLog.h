// The command lines the simulated tools were run with, for tests that check from outside
// what reached a tool: one line per run appended to "argv.log" in the state directory.
#pragma once

#include <string>
#include <vector>

class ArgvLog {
public:
    // Appends the line of one run: the tool's name, then argv[1] .. argv[argc - 1], each
    // after a tab. A backslash is written "\\", a byte below 0x20 or 0x7F as "\xNN", so
    // that one argument is one field whatever it holds. Written in one write(2) on a
    // descriptor opened for appending, so that runs at the same time do not mix their
    // lines. Nothing happens when the file cannot be opened: a tool never fails for it.
    static void record(const char* tool, int argc, char** argv);

    // The runs of the file at path: per line the tool's name and its arguments, with the
    // escapes undone.
    static std::vector<std::vector<std::string>> read(const std::string& path);

    static const char* const FileName;
};
