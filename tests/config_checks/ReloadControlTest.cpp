// When a requested reload runs: at once without live protocol sessions, else when the
// last one ends; no session starts while a reload runs.
#include "config/ReloadControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

// Drives the ReloadControl singleton with an action that counts its runs and can be made slow. The
// fixture resets the counter and installs the action before each test, and each test must end as
// many sessions as it started, because the singleton outlives it. Both variables are atomic since
// one test runs the reload on a second thread.
std::atomic<int> reloads{0};
std::atomic<bool> slowReload{false};

void countReload()
{
    // The delay comes before the count, so reloads stays 0 until a slow reload is nearly over.
    if (slowReload.load())
        usleep(300000);
    reloads++;
}

class ReloadControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ReloadControl& c = ReloadControl::instance();
        // A session left over from an earlier test would defer reloads here; the fatal assertion
        // keeps the test body from running.
        ASSERT_EQ(0, c.liveSessions());
        reloads = 0;
        slowReload = false;
        c.setReloadAction(&countReload);
    }
    void TearDown() override { ReloadControl::instance().setReloadAction(nullptr); }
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
    // The second request merges with the pending one: the count after the last session ends is 1,
    // not 2.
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
    slowReload = true;
    std::thread reloader([&] { c.requestReload(); });
    // Gives the other thread time to get into its 300 ms reload, leaving about 250 ms for
    // sessionStarted to wait; the 0.1 s bound below leaves room for scheduling delays.
    usleep(50000);
    auto t = std::chrono::steady_clock::now();
    c.sessionStarted();
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    EXPECT_EQ(1, reloads.load()) << "the session was admitted before the reload ended";
    EXPECT_GT(waited, 0.1);
    c.sessionEnded();
    reloader.join();
}

}  // namespace
