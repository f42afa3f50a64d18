// One setScheduler request, checked and applied.
#include "helpers/scheduler/SchedulerRequest.h"

#include "helpers/common/DecimalArgument.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sstream>

namespace {

const struct {
    const char* name;
    int policy;
} POLICIES[] = {{"RR", SCHED_RR}, {"FIFO", SCHED_FIFO}};

} // namespace

// The fields are filled as the checks go along, so a false return can leave some of them set. Call
// apply only after this has returned true.
bool SchedulerRequest::parse(
    const char* pid, const char* policy, const char* priority, std::string& message)
{
    uint64_t value = 0;
    // The limit is 4194304. Zero is refused because sched_setscheduler takes pid 0 as the calling
    // process itself.
    if (!DecimalArgument::parse(pid, 1UL << 22, value) || value < 1) {
        message = std::string("bad process id \"") + pid + "\"";
        return false;
    }
    pid_ = pid_t(value);
    // -1 marks "no match", since both policies in the table are non-negative. The comparison is
    // case-sensitive, so "rr" is refused.
    policy_ = -1;
    for (const auto& p : POLICIES)
        if (std::strcmp(policy, p.name) == 0)
            policy_ = p.policy;
    if (policy_ < 0) {
        message = std::string("bad policy \"") + policy + "\" (RR or FIFO)";
        return false;
    }
    if (!DecimalArgument::parse(priority, MAX_PRIORITY, value) || value < uint64_t(MIN_PRIORITY)) {
        message = std::string("bad priority \"") + priority + "\" (1 to 99)";
        return false;
    }
    priority_ = int(value);
    return true;
}

bool SchedulerRequest::realUidOf(pid_t pid, uid_t& uid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // The line lists the real uid first, followed by the effective, saved and filesystem ones.
        // From "Uid: 1000 0 0 0" the stream skips the blank and reads 1000.
        if (line.compare(0, 4, "Uid:") == 0) {
            std::istringstream fields(line.substr(4));
            unsigned long real = 0;
            if (!(fields >> real))
                return false;
            uid = uid_t(real);
            return true;
        }
    }
    return false;
}

bool SchedulerRequest::apply(uid_t callerUid, std::string& message) const
{
    // Root skips the owner lookup, so for root a process that does not exist is reported by the
    // failing sched_setscheduler call below instead of by "no process".
    if (callerUid != 0) {
        uid_t owner = 0;
        if (!realUidOf(pid_, owner)) {
            message = "no process " + std::to_string(pid_);
            return false;
        }
        if (owner != callerUid) {
            message = "refused: process " + std::to_string(pid_) + " is not yours";
            return false;
        }
    }
    struct sched_param param = {};
    param.sched_priority = priority_;
    if (sched_setscheduler(pid_, policy_, &param) != 0) {
        message = "cannot set the scheduler of process " + std::to_string(pid_) + ": " +
            std::strerror(errno);
        return false;
    }
    return true;
}
