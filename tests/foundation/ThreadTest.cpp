// Tests of Thread: run() on a detached thread, then the object deletes itself.
#include "foundation/Thread.h"

#include "LogCapture.h"
#include "foundation/Exception.h"
#include "foundation/SystemHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Starts Thread objects and checks what they leave behind in a Flags struct on the test's stack. A
// started object deletes itself, so the tests do not touch it after start(); they poll the flags,
// which are atomic because another thread sets them. The destructors set deleted, which therefore
// marks that run() is over.
struct Flags {
    std::atomic<bool> ran{false};
    std::atomic<bool> deleted{false};
    std::atomic<int> threadId{0};
};

class FlagThread : public Thread {
public:
    explicit FlagThread(Flags& flags) : flags_(flags) { }
    ~FlagThread() override { flags_.deleted = true; }
    void run() override
    {
        flags_.threadId = currentThreadId();
        flags_.ran = true;
    }

private:
    Flags& flags_;
};

class ThrowingThread : public Thread {
public:
    explicit ThrowingThread(Flags& flags) : flags_(flags) { }
    ~ThrowingThread() override { flags_.deleted = true; }
    // Thrown as a pointer and not caught in this class, so it leaves run() and reaches the code
    // that called it.
    void run() override { throw new Exception("device %s gone", "/dev/sr0"); }

private:
    Flags& flags_;
};

bool waitFor(const std::atomic<bool>& flag)
{
    // At most 500 sleeps of 10 ms, about 5 seconds, before the wait gives up.
    for (int i = 0; i < 500 && !flag; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return flag;
}

} // namespace

TEST(ThreadTest, StartRunsOnAnotherThreadAndDeletesTheObject)
{
    Flags flags;
    EXPECT_TRUE((new FlagThread(flags))->start());
    // run() finishes before the destructor runs, so once deleted is seen, ran and threadId have
    // their final values.
    ASSERT_TRUE(waitFor(flags.deleted));
    EXPECT_TRUE(flags.ran);
    EXPECT_NE(flags.threadId, currentThreadId());
}

TEST(ThreadTest, EscapedExceptionIsLoggedAndTheObjectStillDeleted)
{
    LogCapture log(1);
    Flags flags;
    EXPECT_TRUE((new ThrowingThread(flags))->start());
    ASSERT_TRUE(waitFor(flags.deleted));
    // The destructor may set deleted before the log line is written, so the log is polled
    // separately.
    for (int i = 0; i < 500 && !log.contains("Exception: device /dev/sr0 gone\n"); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(log.contains(" L1 Exception: device /dev/sr0 gone\n")) << log.read();
}
