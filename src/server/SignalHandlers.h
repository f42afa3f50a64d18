// The server's signal handlers: log, then end, reopen the log or go on.
//
// SIGHUP, SIGPIPE, SIGTERM and SIGINT in the main process are handed through a pipe
// to a signal thread, which logs and acts: the handlers themselves never take the
// log's mutex, which the interrupted thread may hold. SIGABRT, SIGBUS, SIGSEGV, and
// SIGTERM or SIGINT in any other process (a child between fork and exec), log and end
// at once. The first SIGTERM begins the stop that lets the discs being written finish
// (OrderlyStop); a second one, or SIGINT, ends the server at once.
#pragma once

#include <sys/types.h>

class SignalHandlers {
public:
    // Records the main process id (the one SIGTERM ends in order).
    static void setMainPid(pid_t pid);
    static pid_t getMainPid();
    // Starts the signal thread and installs the handlers for SIGABRT, SIGBUS,
    // SIGHUP, SIGPIPE, SIGSEGV, SIGTERM and SIGINT, in that order (interrupted system calls
    // restart). Returns false when the thread or its pipe cannot be made (the
    // handlers are then installed to act directly).
    static bool install();

    // Seconds a dying handler may spend on its log line before the process is killed.
    static const int DyingLogSeconds = 2;
};
