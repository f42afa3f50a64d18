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

int ConnectionRegistry::open(const std::string& address, int* openCount, int* addressCount)
{
    pthread_mutex_lock(&mutex_);
    int number = next_++;
    open_++;
    int fromAddress = ++byAddress_[address];
    if (openCount)
        *openCount = open_;
    if (addressCount)
        *addressCount = fromAddress;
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

void ConnectionRegistry::close(const std::string& address)
{
    pthread_mutex_lock(&mutex_);
    if (open_ > 0)
        open_--;
    auto at = byAddress_.find(address);
    if (at != byAddress_.end() && --at->second <= 0)
        byAddress_.erase(at);
    pthread_mutex_unlock(&mutex_);
}

int ConnectionRegistry::openCount()
{
    pthread_mutex_lock(&mutex_);
    int n = open_;
    pthread_mutex_unlock(&mutex_);
    return n;
}

int ConnectionRegistry::openCount(const std::string& address)
{
    pthread_mutex_lock(&mutex_);
    auto at = byAddress_.find(address);
    int n = at == byAddress_.end() ? 0 : at->second;
    pthread_mutex_unlock(&mutex_);
    return n;
}
