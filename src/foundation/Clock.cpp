// The time seam: the system clock unless a test installed another.
#include "foundation/Clock.h"

#include <atomic>
#include <unistd.h>

namespace {

const Clock systemClock;
std::atomic<const Clock*> installed{nullptr};

} // namespace

time_t Clock::now() const
{
    return time(nullptr);
}

void Clock::sleep(int seconds) const
{
    if (seconds > 0)
        ::sleep((unsigned)seconds);
}

const Clock& Clock::current()
{
    const Clock* clock = installed.load();
    return clock ? *clock : systemClock;
}

void Clock::install(const Clock* clock)
{
    installed.store(clock);
}
