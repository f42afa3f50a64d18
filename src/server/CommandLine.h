// The command line of the server and the program-name modes chosen by argv[0].
#pragma once

#include "foundation/String.h"

#include <cstdio>

class CommandLine {
public:
    enum Mode { ServerMode, PasswdMode, UserAddMode };

    // The mode named by the end of argv0 ("Pyxpasswd", "Pyxuseradd", else the server).
    static Mode modeFor(const char* argv0);

    // Reads the server options in order: "--config=FILE" (prefix), "--fg", "--stdout".
    // Returns false at the first other argument: the caller prints the usage text and
    // ends with status 0 (the options before it have no effect then).
    bool parse(int argc, char** argv);
    // The usage text, with argv0 in its "Usage:" line.
    static void printUsage(FILE* out, const char* argv0);

    const String& getConfigFileName() const { return configFileName_; }
    bool getForeground() const { return foreground_; }
    bool getToStdout() const { return toStdout_; }

    static const char* const ProgramName; // "Pyxserver"
    static const char* const Notice; // the maker's notice of the usage text

private:
    String configFileName_;
    bool foreground_ = false;
    bool toStdout_ = false;
};
