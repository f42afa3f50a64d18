// The pooled connection threads: a finished connection's thread serves the next, and
// a connection beyond the thread limit waits for the next thread that is free.
#include "server/ConnectionPool.h"

#include "foundation/SystemHelpers.h"
#include "foundation/Thread.h"
#include "support/Handshake.h"
#include "support/PollUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A connection that records its thread, says it runs, and ends when let go.
class Probe : public Thread {
public:
    Probe(std::atomic<int>* tid, Handshake* running, Handshake* letGo)
        : tid_(tid), running_(running), letGo_(letGo)
    {
    }
    void run() override
    {
        *tid_ = currentThreadId();
        running_->signal();
        if (letGo_)
            letGo_->wait(10000);
    }

private:
    std::atomic<int>* tid_;
    Handshake* running_;
    Handshake* letGo_;
};

// The pool's counts say nothing when they change: a test looks at them (bounded).
// Until the pool runs no connection: every run() has returned.
bool noneBusyWithin(int millis)
{
    return pollUntil([] { return ConnectionPool::instance().busy() == 0; }, millis);
}

// Until the pool has at least n threads waiting for a connection.
bool idleAtLeast(int n)
{
    return pollUntil([n] { return ConnectionPool::instance().idle() >= n; }, 10000);
}

} // namespace

TEST(ConnectionPool, NextConnectionRunsOnTheThreadOfTheLastOne)
{
    ConnectionPool& pool = ConnectionPool::instance();
    std::atomic<int> first{0}, second{0};
    Handshake ran1, ran2;
    ASSERT_TRUE(pool.serve(new Probe(&first, &ran1, nullptr)));
    ASSERT_TRUE(ran1.wait(10000));
    ASSERT_TRUE(idleAtLeast(1));
    ASSERT_TRUE(pool.serve(new Probe(&second, &ran2, nullptr)));
    ASSERT_TRUE(ran2.wait(10000));
    EXPECT_EQ(first.load(), second.load());
    EXPECT_NE(currentThreadId(), first.load());
    EXPECT_TRUE(idleAtLeast(1));
}

TEST(ConnectionPool, AConnectionBeyondTheThreadLimitWaitsForTheNextFreeThread)
{
    ConnectionPool& pool = ConnectionPool::instance();
    std::atomic<int> a{0}, b{0};
    Handshake ranA, ranB, letGoA, letGoB;
    ASSERT_TRUE(pool.serve(new Probe(&a, &ranA, &letGoA), 1));
    ASSERT_TRUE(ranA.wait(10000));
    // Taken at once, without a thread of its own.
    ASSERT_TRUE(pool.serve(new Probe(&b, &ranB, &letGoB), 1));
    EXPECT_EQ(2, pool.busy());
    EXPECT_EQ(1, pool.threads());
    letGoA.signal();
    ASSERT_TRUE(ranB.wait(10000));
    EXPECT_EQ(a.load(), b.load()) << "the queued connection runs on the thread that finished";
    EXPECT_EQ(1, pool.threads());
    letGoB.signal();
    // The handshakes live on this stack: the probe must be out of its wait before they go.
    EXPECT_TRUE(noneBusyWithin(10000));
}

// A connection handed over takes exactly one waiting thread, at once, and no new one:
// the others go on waiting (each waits on its own, so nothing else stirs).
TEST(ConnectionPool, AConnectionTakesOneWaitingThreadAndLeavesTheOthersWaiting)
{
    ConnectionPool& pool = ConnectionPool::instance();
    const int n = 3;
    std::atomic<int> tids[n] = {{0}, {0}, {0}};
    Handshake ran[n], letGo[n];
    for (int i = 0; i < n; i++)
        ASSERT_TRUE(pool.serve(new Probe(&tids[i], &ran[i], &letGo[i])));
    for (int i = 0; i < n; i++)
        ASSERT_TRUE(ran[i].wait(10000));
    for (int i = 0; i < n; i++)
        letGo[i].signal();
    ASSERT_TRUE(noneBusyWithin(10000));
    ASSERT_TRUE(idleAtLeast(n));
    const int threads = pool.threads();
    const int idle = pool.idle();

    std::atomic<int> tid{0};
    Handshake running, release;
    ASSERT_TRUE(pool.serve(new Probe(&tid, &running, &release)));
    EXPECT_EQ(idle - 1, pool.idle()) << "one waiting thread taken, the others still wait";
    ASSERT_TRUE(running.wait(10000));
    EXPECT_EQ(threads, pool.threads()) << "no thread started for it";
    bool earlier = false;
    for (int i = 0; i < n; i++)
        earlier = earlier || tids[i].load() == tid.load();
    EXPECT_TRUE(earlier) << "it runs on a thread that waited";
    EXPECT_EQ(idle - 1, pool.idle());
    release.signal();
    EXPECT_TRUE(noneBusyWithin(10000));
    EXPECT_TRUE(idleAtLeast(idle));
}
