// One setScheduler request: a process, a real-time policy and a priority, checked and applied.
#pragma once

#include <string>
#include <sys/types.h>

// setScheduler runs set-user-id root, so a caller other than root may only change a
// process whose real uid is the caller's real uid.
class SchedulerRequest {
public:
    static constexpr int MIN_PRIORITY = 1;
    static constexpr int MAX_PRIORITY = 99;

    // Parses the three arguments (pid, "RR" or "FIFO", priority 1 to 99). Returns false
    // and fills `message` when one is bad.
    bool parse(const char* pid, const char* policy, const char* priority, std::string& message);
    // Checks the caller's right and calls sched_setscheduler. Returns false and fills
    // `message` when refused or when the call fails.
    bool apply(uid_t callerUid, std::string& message) const;
    // The real uid of a process from "/proc/<pid>/status"; false when there is none.
    static bool realUidOf(pid_t pid, uid_t& uid);

    pid_t pid() const { return pid_; }
    int policy() const { return policy_; }
    int priority() const { return priority_; }

private:
    pid_t pid_ = 0;
    int policy_ = 0;
    int priority_ = 0;
};
