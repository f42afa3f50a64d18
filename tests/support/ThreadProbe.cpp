// Where another thread of this process is, as the kernel sees it.
#include "support/ThreadProbe.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

pid_t kernelThreadId()
{
    return gettid();
}

bool waitUntilBlockedIn(pid_t tid, std::initializer_list<long> syscalls, int millis)
{
    // The file shows "running" while the thread runs, else the number of the call it
    // sleeps in and its arguments.
    std::string file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    for (;;) {
        std::ifstream in(file);
        if (!in)
            return false;
        std::string first;
        in >> first;
        if (!first.empty() && first != "running") {
            long nr = std::strtol(first.c_str(), nullptr, 10);
            for (long s : syscalls)
                if (s == nr)
                    return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
