// The server's stop on SIGTERM, which lets the discs being written finish.
//
// The first SIGTERM (request, on the signal thread) stops the accepting, refuses new
// jobs and turns every unfinished burn into an offline job that the restart runs (its
// client reads "HINT the server stops; job N goes on after the restart" as soon as
// the job is between two steps). The main thread then waits (finish) while any job
// is still at a step — a copy being written, fixated or verified, a disc blanked —
// for at most stopGraceSeconds, saying at level 1 what it waits for, once a minute;
// then the process ends. A copy the grace cut short is recorded failed with
// JobRegistry::InterruptedByStop. A second SIGTERM, a SIGINT, or stopGraceSeconds 0
// ends the server at once (now), with the same record for the copies it cuts short.
// Whichever way, the tools still running are killed with their process groups, as
// they do not get the server's signals, and the process ends with status 0 without
// running the destructors of its process-wide objects, which job threads may still use.
#pragma once

class OrderlyStop {
public:
    // How often finish() says what it waits for.
    static constexpr int ReportSeconds = 60;

    // The first SIGTERM. With stopGraceSeconds 0: now().
    static void request();
    // True once request() ran.
    static bool requested();
    // On the main thread once the lobby stopped accepting: waits as above, then ends
    // the process with status 0. Never returns.
    static void finish();
    // Ends the process with status 0 now, from any thread (a second caller waits for
    // the first's end). Never returns.
    [[noreturn]] static void now();
};
