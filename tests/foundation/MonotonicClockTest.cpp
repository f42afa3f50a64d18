// Tests of the monotonic clock's deadlines and conditions.
#include "foundation/MonotonicClock.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

int64_t millisOf(const struct timespec& t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace

TEST(MonotonicClockTest, DeadlinesLieTheirMillisAfterTheReadingsAround)
{
    for (int64_t millis : {0LL, 1LL, 999LL, 1000LL, 1999LL, 86400000LL}) {
        SCOPED_TRACE(millis);
        int64_t before = monotonicMillis();
        struct timespec at = monotonicDeadline(millis);
        int64_t after = monotonicMillis();
        EXPECT_GE(at.tv_nsec, 0);
        EXPECT_LT(at.tv_nsec, 1000000000);
        EXPECT_GE(millisOf(at), before + millis);
        EXPECT_LE(millisOf(at), after + millis);
    }
}

TEST(MonotonicClockTest, AConditionWaitsUntilItsMonotonicDeadline)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t condition;
    initMonotonicCondition(&condition);
    pthread_mutex_lock(&mutex);
    // Read on the wall clock, the deadline would lie decades back and the wait would
    // time out at once, before it.
    struct timespec until = monotonicDeadline(20);
    int r;
    do
        r = pthread_cond_timedwait(&condition, &mutex, &until);
    while (r == 0);
    EXPECT_EQ(ETIMEDOUT, r);
    EXPECT_GE(monotonicMillis(), millisOf(until));
    pthread_mutex_unlock(&mutex);
    pthread_cond_destroy(&condition);
}
