// Option parsing, the usage text and the choice of mode by program name.
#include "server/CommandLine.h"

#include "foundation/Version.h"

#include <cstring>

// Turns the program's arguments into a mode and settings: modeFor goes by how argv[0] ends, while
// parse stores options in the object and keeps those already read when it fails.
const char* const CommandLine::ProgramName = "Pyxserver";
const char* const CommandLine::Notice = "Copyright (C) the Pyxserver authors";

namespace {

bool endsWith(const char* text, const char* suffix)
{
    // The length test comes first so that text + n - m never points before text:
    // "/usr/bin/Pyxpasswd" gives 18 - 9, comparing from offset 9.
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && strcmp(text + n - m, suffix) == 0;
}

const char ConfigPrefix[] = "--config=";

} // namespace

CommandLine::Mode CommandLine::modeFor(const char* argv0)
{
    // strlen in endsWith must not get a null pointer.
    if (!argv0)
        return ServerMode;
    if (endsWith(argv0, "Pyxpasswd"))
        return PasswdMode;
    if (endsWith(argv0, "Pyxuseradd"))
        return UserAddMode;
    return ServerMode;
}

bool CommandLine::parse(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        // sizeof counts the closing NUL, hence the - 1: "--config=a.conf" stores "a.conf", and a
        // later --config replaces it.
        if (strncmp(a, ConfigPrefix, sizeof ConfigPrefix - 1) == 0)
            configFileName_ = a + sizeof ConfigPrefix - 1;
        else if (strcmp(a, "--fg") == 0)
            foreground_ = true;
        else if (strcmp(a, "--stdout") == 0)
            toStdout_ = true;
        else
            return false;
    }
    return true;
}

void CommandLine::printUsage(FILE* out, const char* argv0)
{
    fprintf(out, "%s %s\n", ProgramName, PYX_VERSION);
    fprintf(out, "%s\n", Notice);
    fprintf(out, "Usage: %s [options]\n", argv0);
    fprintf(out, "\t--config=FILE\tthe configuration file to use\n");
    fprintf(out, "\t--fg\t\tdo not go to the background\n");
    fprintf(out, "\t--stdout\twrite the log to stdout\n");
    fprintf(out, "\n");
    fflush(out);
}
