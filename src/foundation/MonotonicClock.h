// The monotonic clock, for durations and deadlines that a change of the system time
// must not move (the wall-clock time and its test seam are in Clock.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <pthread.h>

// Milliseconds on the monotonic clock, from an arbitrary start.
int64_t monotonicMillis();
// The monotonic time millis from now, as pthread_cond_timedwait takes it for a
// condition made by initMonotonicCondition.
struct timespec monotonicDeadline(int64_t millis);
// Initialises condition with its timed waits on the monotonic clock.
void initMonotonicCondition(pthread_cond_t* condition);
