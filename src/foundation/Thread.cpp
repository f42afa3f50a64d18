// Detached worker threads that delete themselves when run() returns.
#include "foundation/Thread.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <pthread.h>

namespace {

void* threadEntry(void* arg)
{
    Thread* thread = static_cast<Thread*>(arg);
    // An exception that escapes run() would end the whole process; it ends only this thread.
    try {
        thread->run();
    } catch (Exception* e) {
        Log::instance().log(1, String::EMPTY + "Exception: " + e->message);
        delete e;
    }
    delete thread;
    return nullptr;
}

} // namespace

bool Thread::start()
{
    pthread_t id;
    if (pthread_create(&id, nullptr, threadEntry, this) != 0) {
        return false;
    }
    pthread_detach(id);
    return true;
}
