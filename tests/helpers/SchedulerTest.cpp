// setScheduler: real-time classes for the caller's own processes, refusal for others.
#include "ProgramRun.h"
#include "support/TempDir.h"
#include "helpers/scheduler/SchedulerRequest.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the program at SCHEDULER as a child process, then asks the kernel through
// sched_getscheduler and sched_getparam what class and priority the target process really has. The
// targets are Sleeper processes that live as long as the object in the test's scope. Tests that
// need root skip themselves without it, and a granted real-time class is expected only after
// realTimeAllowed has shown that the environment permits one. The argument checks need neither, so
// they run for an ordinary user too.
const std::string SCHEDULER = SETSCHEDULER_PATH;

// Owns one child process: the destructor kills and reaps it. An object must stay the single owner
// of its pid, since a copy would signal and wait for the same number a second time.
struct Sleeper {
    explicit Sleeper(uid_t user = ProgramRun::SAME_USER) : pid(ProgramRun::sleeper(user))
    {
        // Let the child finish switching user before anyone looks at it.
        for (int i = 0; i < 100; ++i) {
            uid_t owner;
            if (user == ProgramRun::SAME_USER ||
                (SchedulerRequest::realUidOf(pid, owner) && owner == user))
                break;
            // 100 rounds of 10 ms bound the wait to about a second; after that the constructor
            // returns whoever owns the child.
            usleep(10000);
        }
    }
    ~Sleeper()
    {
        // SIGKILL cannot be caught or ignored, so the waitpid below, which has no time limit, gets
        // its child.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid_t pid;
};

bool realTimeAllowed()
{
    // The probe changes a throwaway child, not the test process, which would otherwise go on
    // running in the real-time class. It calls the kernel directly, so a broken SCHEDULER is not
    // mistaken for a restricted environment.
    Sleeper child;
    struct sched_param param = {};
    param.sched_priority = 1;
    return sched_setscheduler(child.pid, SCHED_RR, &param) == 0;
}

TEST(SchedulerTest, SetsTheClassOfAChildAsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    if (!realTimeAllowed())
        GTEST_SKIP() << "real-time scheduling is not allowed in this environment";
    const struct {
        const char* policy;
        int expected;
        int priority;
    } cases[] = {{"RR", SCHED_RR, 97}, {"FIFO", SCHED_FIFO, 5}, {"RR", SCHED_RR, 99},
        {"FIFO", SCHED_FIFO, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + " " + std::to_string(c.priority));
        // A fresh child per case starts without the class set by the case before, so a run that
        // changes nothing cannot pass.
        Sleeper child;
        ProgramResult r = ProgramRun::run(
            {SCHEDULER, std::to_string(child.pid), c.policy, std::to_string(c.priority)});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(c.expected, sched_getscheduler(child.pid));
        struct sched_param param = {};
        ASSERT_EQ(0, sched_getparam(child.pid, &param));
        EXPECT_EQ(c.priority, param.sched_priority);
    }
}

TEST(SchedulerTest, BadArgumentsAreRefused)
{
    Sleeper child;
    std::string pid = std::to_string(child.pid);
    // Priorities 0 and 100 lie just outside the range whose ends, 1 and 99, are accepted above.
    // 99999999 is well formed but higher than the pids Linux hands out.
    const std::vector<std::vector<std::string>> cases = {{}, {pid, "RR"}, {"0", "RR", "97"},
        {"-5", "RR", "97"}, {"12ab", "RR", "97"}, {pid, "rr", "97"}, {pid, "OTHER", "97"},
        {pid, "RR", "0"}, {pid, "RR", "100"}, {pid, "RR", "9x"}, {pid, "RR", ""},
        {"99999999", "RR", "97"}};
    for (const auto& args : cases) {
        std::vector<std::string> argv = {SCHEDULER};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramResult r = ProgramRun::run(argv);
        EXPECT_EQ(1, r.status) << testing::PrintToString(args);
        EXPECT_FALSE(r.err.empty()) << testing::PrintToString(args);
    }
    EXPECT_EQ(SCHED_OTHER, sched_getscheduler(child.pid));
}

// Run as an ordinary user, directly and through a set-user-id root copy: another
// user's process is refused; with the copy the caller's own process is served.
TEST(SchedulerTest, ForeignProcessIsRefusedWhenNotRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP()
            << "needs root to drop privileges in a child and to install a set-user-id copy";
    TempDir tmp("pyx-scheduler");
    ASSERT_TRUE(tmp.ok());
    std::string dir = tmp.path();
    // The other user needs search permission on the directory to execute the copy inside it.
    chmod(dir.c_str(), 0755);
    std::string copy = ProgramRun::installCopy(SCHEDULER, dir, 04755);
    {
        Sleeper rootChild;
        for (const std::string& program : {SCHEDULER, copy}) {
            SCOPED_TRACE(program);
            ProgramResult r = ProgramRun::run(
                {program, std::to_string(rootChild.pid), "RR", "97"}, ProgramRun::NOBODY);
            EXPECT_EQ(1, r.status);
            EXPECT_NE(std::string::npos, r.err.find("is not yours")) << r.err;
            EXPECT_EQ(SCHED_OTHER, sched_getscheduler(rootChild.pid));
        }
        // The refusals above are checked even where real-time classes are not allowed; just the
        // successful change depends on them.
        if (realTimeAllowed()) {
            Sleeper ownChild(ProgramRun::NOBODY);
            ProgramResult r = ProgramRun::run(
                {copy, std::to_string(ownChild.pid), "RR", "97"}, ProgramRun::NOBODY);
            EXPECT_EQ(0, r.status) << r.err;
            EXPECT_EQ(SCHED_RR, sched_getscheduler(ownChild.pid));
        }
    }
}

} // namespace
