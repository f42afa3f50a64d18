// The set of running children and their end at a stop.
#include "tools/RunningChildren.h"

#include "foundation/MutexLock.h"
#include "tools/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <set>
#include <unistd.h>

namespace {

// Guards children(); taken alone.
pthread_mutex_t childrenMutex = PTHREAD_MUTEX_INITIALIZER;

std::set<pid_t>& children()
{
    // Never freed: a job thread may still collect a child while the process ends.
    static std::set<pid_t>* set = new std::set<pid_t>;
    return *set;
}

} // namespace

void RunningChildren::add(pid_t pid)
{
    MutexLock lock(childrenMutex);
    children().insert(pid);
}

void RunningChildren::remove(pid_t pid)
{
    MutexLock lock(childrenMutex);
    children().erase(pid);
}

int RunningChildren::count()
{
    MutexLock lock(childrenMutex);
    return (int)children().size();
}

int RunningChildren::killAll()
{
    MutexLock lock(childrenMutex);
    int signalled = 0;
    for (pid_t pid : children()) {
        // The group first: a child whose setpgid did not happen yet is still its own.
        if (kill(-pid, SIGKILL) == 0 || kill(pid, SIGKILL) == 0) {
            signalled++;
        } else if (errno == EPERM) {
            String* name = Process::cancelFileName(pid);
            int fd = open(name->cText(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                close(fd);
            delete name;
            signalled++;
        }
    }
    return signalled;
}
