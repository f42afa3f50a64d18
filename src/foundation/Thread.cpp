// Detached worker threads that delete themselves when run() returns.
#include "foundation/Thread.h"

#include <pthread.h>

namespace {

void* threadEntry(void* arg) {
    Thread* thread = static_cast<Thread*>(arg);
    thread->run();
    delete thread;
    return nullptr;
}

}  // namespace

bool Thread::start() {
    pthread_t id;
    if (pthread_create(&id, nullptr, threadEntry, this) != 0) {
        return false;
    }
    pthread_detach(id);
    return true;
}
