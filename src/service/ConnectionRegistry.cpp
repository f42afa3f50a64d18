// The count and numbering of the protocol connections.
#include "service/ConnectionRegistry.h"

ConnectionRegistry& ConnectionRegistry::instance()
{
    // Never destroyed: SIGTERM ends the process with exit() from the signal thread, and
    // a connection thread may still count itself out while the static objects go.
    static ConnectionRegistry* registry = new ConnectionRegistry;
    return *registry;
}

ConnectionRegistry::ConnectionRegistry()
{
    pthread_mutex_init(&mutex_, nullptr);
}

int ConnectionRegistry::open(int* openCount)
{
    pthread_mutex_lock(&mutex_);
    int number = next_++;
    open_++;
    if (openCount)
        *openCount = open_;
    pthread_mutex_unlock(&mutex_);
    return number;
}

void ConnectionRegistry::continueAfter(int number)
{
    pthread_mutex_lock(&mutex_);
    if (number >= next_)
        next_ = number + 1;
    pthread_mutex_unlock(&mutex_);
}

void ConnectionRegistry::close()
{
    pthread_mutex_lock(&mutex_);
    if (open_ > 0)
        open_--;
    pthread_mutex_unlock(&mutex_);
}

int ConnectionRegistry::openCount()
{
    pthread_mutex_lock(&mutex_);
    int n = open_;
    pthread_mutex_unlock(&mutex_);
    return n;
}
