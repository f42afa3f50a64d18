// The count and numbering of the protocol connections.
#include "service/ConnectionRegistry.h"

ConnectionRegistry& ConnectionRegistry::instance()
{
    static ConnectionRegistry registry;
    return registry;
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
