// Simulated time: waits divided by PYXSIM_SPEEDUP.
#include "Pace.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

Pace::Pace() : speedup_(1.0)
{
    const char* text = std::getenv("PYXSIM_SPEEDUP");
    if (text != nullptr && *text != '\0') {
        char* end = nullptr;
        double value = std::strtod(text, &end);
        // The whole text must be a number: "10" is taken, "10x" leaves the speedup at 1.
        if (end != text && *end == '\0' && value >= 0.0)
            speedup_ = value;
    }
}

namespace {
void sleepReal(double real)
{
    if (real <= 0.0)
        return;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(real);
    // The fraction becomes nanoseconds: 2.5 gives 2 s and 500000000 ns.
    ts.tv_nsec = static_cast<long>((real - static_cast<double>(ts.tv_sec)) * 1e9);
    // When a signal interrupts the sleep, nanosleep stores the remaining time in ts, so the loop
    // sleeps just the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
} // namespace

void Pace::wait(double simSeconds) const
{
    if (speedup_ <= 0.0 || simSeconds <= 0.0)
        return;
    sleepReal(simSeconds / speedup_);
}

void Pace::waitAtLeast(double simSeconds, double realSeconds) const
{
    // With speedup 100, 10 simulated seconds shrink to 0.1; a realSeconds of 0.5 then wins.
    // Speedup 0 still waits realSeconds.
    double real = speedup_ > 0.0 && simSeconds > 0.0 ? simSeconds / speedup_ : 0.0;
    sleepReal(real > realSeconds ? real : realSeconds);
}
