// Runs a helper program as a child (optionally as another user) and collects its output.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct ProgramResult {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
    bool timedOut = false;
};

class ProgramRun {
public:
    static constexpr uid_t SAME_USER = uid_t(-1);
    static constexpr uid_t NOBODY = 65534;

    // Runs argv[0] with argv; as `asUser` (and its group) when not SAME_USER. Kills
    // the child after `timeoutSeconds`.
    static ProgramResult run(
        const std::vector<std::string>& argv, uid_t asUser = SAME_USER, int timeoutSeconds = 60);
    // Starts argv without waiting; its standard output is the returned pipe (`outFd`).
    static pid_t start(const std::vector<std::string>& argv, int& outFd);
    // Waits up to `timeoutMs` for the child; returns its exit status or -1 (then it is killed).
    static int wait(pid_t pid, int timeoutMs);
    // Reads one line from fd within `timeoutMs`; false on time-out or end.
    static bool readLine(int fd, std::string& line, int timeoutMs);
    // Forks a child that (after switching to `asUser` unless SAME_USER) sleeps; the caller kills it.
    static pid_t sleeper(uid_t asUser = SAME_USER);
    // Copies `program` into `dir` as root-owned mode `mode` (e.g. 04755); returns the copy's path.
    static std::string installCopy(const std::string& program, const std::string& dir, mode_t mode);
    static std::string lastLine(const std::string& text);
};
