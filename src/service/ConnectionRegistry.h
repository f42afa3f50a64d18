// The process-wide registry of protocol connections: how many are open and the number
// the next one gets.
#pragma once

#include <pthread.h>

class ConnectionRegistry {
public:
    // The one registry of the process.
    static ConnectionRegistry& instance();

    // Counts a new connection; returns its number (the first one gets 1) and stores
    // the open count, this one included, in *openCount.
    int open(int* openCount);
    // Numbers the following connections after number at the least (numbers in use by
    // projects that outlived an earlier run of the server must not come again).
    void continueAfter(int number);
    // Counts a connection out.
    void close();
    // The number of open protocol connections (a snapshot).
    int openCount();

private:
    ConnectionRegistry();
    // Guards open_ and next_; taken alone (nothing is locked inside it).
    pthread_mutex_t mutex_;
    int open_ = 0;
    int next_ = 1;
};
