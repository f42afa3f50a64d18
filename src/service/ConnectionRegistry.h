// The process-wide registry of protocol connections: how many are open, the number
// the next one gets, and which sessions still live.
#pragma once

#include "foundation/String.h"

#include <pthread.h>
#include <vector>

class Server;

class ConnectionRegistry {
public:
    // The one registry of the process.
    static ConnectionRegistry& instance();

    // Counts the new connection of session; returns its number (the first one gets 1)
    // and stores the open count, this one included, in *openCount.
    int open(const Server* session, int* openCount);
    // Numbers the following connections after number at the least (numbers in use by
    // projects that outlived an earlier run of the server must not come again).
    void continueAfter(int number);
    // Counts the connection of session out; from then on it no longer counts as live.
    void close(const Server* session);
    // The number of open protocol connections (a snapshot).
    int openCount();
    // The user of a session that another thread names (a writer's holder): its second
    // "user" word and its peer's address joined by "@", as a new heap String owned by
    // the caller; null when that session has ended (the pointer is not followed then).
    String* userAt(const Server* session);

private:
    ConnectionRegistry();
    // Guards open_, next_ and live_; taken alone (nothing is locked inside it).
    pthread_mutex_t mutex_;
    int open_ = 0;
    int next_ = 1;
    std::vector<const Server*> live_;
};
