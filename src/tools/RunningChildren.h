// The tools the server has running now, so that a stop that cannot wait for them ends
// them with the server rather than leaving them to write on.
//
// Every child leads a process group of its own (Process starts it so): a signal meant
// for the server, from a terminal's Ctrl-C or from a service manager that signals the
// server's process alone, never reaches a tool, and the server decides what becomes of
// it. Ending a child here ends its group, the programs it started itself included.
//
// Threads: any; one mutex guards the set, taken alone.
#pragma once

#include <sys/types.h>

class RunningChildren {
public:
    // A child was started / collected (after waitpid).
    static void add(pid_t pid);
    static void remove(pid_t pid);
    // How many run now.
    static int count();
    // SIGKILL to the group of every child; a child of other rights (a set-user-id
    // helper) gets its cancel file instead. Returns how many were signalled.
    static int killAll();
};
