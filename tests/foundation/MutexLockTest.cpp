// Tests of MutexLock: the mutex is released on every way out of the scope, and only
// while this lock holds it.
#include "foundation/MutexLock.h"

#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// An error-checking mutex: trylock by its owner fails with EBUSY as for any other
// thread, and a wrong unlock fails instead of corrupting it.
class MutexLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    void TearDown() override { pthread_mutex_destroy(&mutex_); }

    bool held()
    {
        if (pthread_mutex_trylock(&mutex_) == EBUSY)
            return true;
        pthread_mutex_unlock(&mutex_);
        return false;
    }

    pthread_mutex_t mutex_;
};

} // namespace

TEST_F(MutexLockTest, HeldInsideTheScopeAndReleasedAtItsEnd)
{
    {
        MutexLock lock(mutex_);
        EXPECT_TRUE(held());
    }
    EXPECT_FALSE(held());
}

TEST_F(MutexLockTest, AnExceptionLeavingTheScopeReleasesTheMutex)
{
    EXPECT_EQ("disk gone", thrown([&] {
        MutexLock lock(mutex_);
        throw new Exception("disk gone");
    }));
    EXPECT_FALSE(held());
}

TEST_F(MutexLockTest, UnlockAndRelockInsideTheScope)
{
    {
        MutexLock lock(mutex_);
        lock.unlock();
        EXPECT_FALSE(held());
        lock.relock();
        EXPECT_TRUE(held());
    }
    EXPECT_FALSE(held());
}

TEST_F(MutexLockTest, AScopeLeftUnlockedDoesNotReleaseWhatAnotherHolds)
{
    {
        MutexLock lock(mutex_);
        lock.unlock();
        ASSERT_EQ(0, pthread_mutex_lock(&mutex_));
    }
    EXPECT_TRUE(held());
    EXPECT_EQ(0, pthread_mutex_unlock(&mutex_));
}
