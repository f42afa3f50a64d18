// When a requested reload runs: at once without live protocol sessions, else when the
// last one ends; no session starts while a reload runs.
#include "config/ReloadControl.h"

#include "support/Handshake.h"
#include "support/ThreadProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/syscall.h>
#include <thread>

namespace {

std::atomic<int> reloads{0};
// Set by a test that holds the reload: the reload says it has started, then waits
// until the test lets it end.
Handshake* reloadStarted = nullptr;
Handshake* reloadMayEnd = nullptr;

void countReload()
{
    if (reloadStarted) {
        reloadStarted->signal();
        reloadMayEnd->wait(10000);
    }
    reloads++;
}

class ReloadControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ReloadControl& c = ReloadControl::instance();
        ASSERT_EQ(0, c.liveSessions());
        reloads = 0;
        c.setReloadAction(&countReload);
    }
    void TearDown() override
    {
        ReloadControl::instance().setReloadAction(nullptr);
        reloadStarted = reloadMayEnd = nullptr;
    }
};

TEST_F(ReloadControlTest, RunsAtOnceWithoutSessions)
{
    ReloadControl::instance().requestReload();
    EXPECT_EQ(1, reloads.load());
    EXPECT_FALSE(ReloadControl::instance().reloadPending());
}

TEST_F(ReloadControlTest, LastSessionToEndRunsThePendingReloadOnce)
{
    ReloadControl& c = ReloadControl::instance();
    c.sessionStarted();
    c.sessionStarted();
    c.requestReload();
    c.requestReload();
    EXPECT_EQ(0, reloads.load());
    EXPECT_TRUE(c.reloadPending());
    c.sessionEnded();
    EXPECT_EQ(0, reloads.load()) << "one session is still live";
    c.sessionEnded();
    EXPECT_EQ(1, reloads.load());
    EXPECT_FALSE(c.reloadPending());
    // Without a request, sessions come and go without a reload.
    c.sessionStarted();
    c.sessionEnded();
    EXPECT_EQ(1, reloads.load());
    EXPECT_EQ(0, c.liveSessions());
}

TEST_F(ReloadControlTest, NoSessionStartsWhileAReloadRuns)
{
    ReloadControl& c = ReloadControl::instance();
    Handshake started, mayEnd;
    reloadStarted = &started;
    reloadMayEnd = &mayEnd;
    std::thread reloader([&] { c.requestReload(); });
    EXPECT_TRUE(started.wait(10000));

    std::atomic<pid_t> sessionThread{0};
    std::atomic<int> reloadsWhenAdmitted{-1};
    Handshake calling, admitted;
    std::thread session([&] {
        sessionThread = kernelThreadId();
        calling.signal();
        c.sessionStarted();
        reloadsWhenAdmitted = reloads.load();
        admitted.signal();
    });
    EXPECT_TRUE(calling.wait(10000));
    // The session waits for the control's lock, which the running reload holds.
    EXPECT_TRUE(waitUntilBlockedIn(sessionThread, {SYS_futex}, 10000))
        << "the session was not held back";
    EXPECT_FALSE(admitted.signalled());
    mayEnd.signal();
    EXPECT_TRUE(admitted.wait(10000));
    session.join();
    reloader.join();
    EXPECT_EQ(1, reloadsWhenAdmitted.load()) << "the session was admitted before the reload ended";
    c.sessionEnded();
}

} // namespace
