// The signal handlers and their pipe.
#include "Interrupt.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};
std::atomic<int> interrupts{0};

void onSignal(int)
{
    interrupts++;
    char byte = 1;
    // A full pipe already wakes the waits; the count keeps the number.
    ssize_t ignored = ::write(pipeFds[1], &byte, 1);
    (void)ignored;
}

} // namespace

namespace Interrupt {

void install()
{
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int fd()
{
    return pipeFds[0];
}

int count()
{
    char bytes[64];
    while (pipeFds[0] >= 0 && ::read(pipeFds[0], bytes, sizeof bytes) > 0) {
    }
    return interrupts.load();
}

} // namespace Interrupt
