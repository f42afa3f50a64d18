// Runs the Pyxclient program of the build as a child, as a user or a script would:
// arguments, environment, standard input; standard output and error kept in files.
#pragma once

#include "support/TempDir.h"

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

class ClientRun {
public:
    // Starts Pyxclient with args. env adds or replaces variables (NO_COLOR, PYXSERVER,
    // PYXSERVER_PASSWORD...); "TERM" is set to "dumb" unless env gives it.
    ClientRun(const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env = {}, const std::string& input = "");
    // Kills the child when it still runs (by its pid); the files go with their folder.
    ~ClientRun();
    ClientRun(const ClientRun&) = delete;
    ClientRun& operator=(const ClientRun&) = delete;

    // Waits up to millis for the end; the exit status (128 + signal after a signal), or
    // -1 when it did not end (it is killed then).
    int wait(int millis = 60000);
    void signal(int number);
    // Waits up to millis until the standard output holds text (looked at every 20 ms).
    bool waitForOutput(const std::string& text, int millis = 60000) const;
    std::string out() const;
    std::string err() const;

    static const char* programPath();

private:
    pid_t pid_ = -1;
    int status_ = -1;
    TempDir dir_{"pyxclient-run"};
};

// The standard output of a shell command (sh -c), read to its end.
std::string shellOutput(const std::string& command);
