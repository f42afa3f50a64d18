// The count and numbering of the protocol connections.
#include "service/ConnectionRegistry.h"

#include "service/Server.h"

#include <algorithm>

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

int ConnectionRegistry::open(const Server* session, int* openCount)
{
    pthread_mutex_lock(&mutex_);
    int number = next_++;
    open_++;
    if (session)
        live_.push_back(session);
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

void ConnectionRegistry::close(const Server* session)
{
    pthread_mutex_lock(&mutex_);
    if (open_ > 0)
        open_--;
    std::vector<const Server*>::iterator at = std::find(live_.begin(), live_.end(), session);
    if (at != live_.end())
        live_.erase(at);
    pthread_mutex_unlock(&mutex_);
}

int ConnectionRegistry::openCount()
{
    pthread_mutex_lock(&mutex_);
    int n = open_;
    pthread_mutex_unlock(&mutex_);
    return n;
}

String* ConnectionRegistry::userAt(const Server* session)
{
    String* text = nullptr;
    pthread_mutex_lock(&mutex_);
    // A session leaves the list in its destructor before its fields go, and while it
    // is listed it cannot finish leaving: the fields are read under the same mutex.
    if (session && std::find(live_.begin(), live_.end(), session) != live_.end()) {
        text = new String(session->userWord2());
        *text + "@" + session->peerName();
    }
    pthread_mutex_unlock(&mutex_);
    return text;
}
