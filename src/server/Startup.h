// Server mode from the command line to the accept loop.
#pragma once

#include "server/CommandLine.h"

class Startup {
public:
    // Runs the server: configuration, fork (unless --fg), pid file, log ownership,
    // listening socket, identity switch, log, run-time initialisation, signal
    // handlers, then accepts connections for ever. Returns only on a start-up failure
    // of the listening socket, after printing "Pyxserver: " + message on standard
    // error: the exit status (1). The parent of the fork exits with 0 here.
    static int runServer(const CommandLine& options);

    // The pid file: the environment variable "pidFile", else DefaultPidFile.
    static const char* pidFilePath();
    static const char* const DefaultPidFile;
    // The number of bind attempts: the environment variable "PYX_BIND_ATTEMPTS" when it
    // holds a positive number (tests), else 600.
    static int bindAttempts();

    // Allocations from this size are mapped on their own; free memory a thread's heap
    // keeps for its next use before it goes back to the system.
    static const int MallocMapThreshold = 4 << 20;
    static const int MallocTrimThreshold = 8 << 20;
};
