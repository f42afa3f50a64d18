// setScheduler: gives a process a real-time scheduling class (mkisofs streaming into cdrecord).
#include "helpers/scheduler/SchedulerRequest.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Installed set-user-id root: nothing of the caller's environment may steer it.
    clearenv();
    if (argc != 4) {
        std::fprintf(stderr, "usage: setScheduler pid RR|FIFO priority\n");
        return 1;
    }
    SchedulerRequest request;
    std::string message;
    if (!request.parse(argv[1], argv[2], argv[3], message) || !request.apply(getuid(), message)) {
        std::fprintf(stderr, "setScheduler: %s\n", message.c_str());
        return 1;
    }
    return 0;
}
