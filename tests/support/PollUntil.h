// Waiting for a state that a test can only look at from outside (a tray in the
// simulator's table, a count in a log), for the cases where nothing signals it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Looks at condition every 20 ms until it holds (true) or millis have passed (false,
// after one last look).
inline bool pollUntil(const std::function<bool()>& condition, int millis)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
