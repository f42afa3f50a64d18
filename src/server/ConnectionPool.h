// The threads that serve connections, kept for the next connection when one ends.
//
// The accept loop hands every connection to the pool. A thread that finished its
// connection waits for the next one (for IdleSeconds, then it ends), so a busy server
// neither creates nor tears down a thread per connection, and the number of threads
// stays within the limit the accept loop waits for: connections beyond it wait in the
// listen queue.
#pragma once

#include <deque>
#include <pthread.h>

class Thread;

class ConnectionPool {
public:
    // The one pool of the process.
    static ConnectionPool& instance();

    // Waits until fewer than limit connections are being served.
    void waitForRoom(int limit);
    // Runs connection->run() on a pooled thread and deletes connection afterwards
    // (taken over). False when no thread was free and none could be started: then
    // connection is still the caller's.
    bool serve(Thread* connection);

    // Connections being served, and threads waiting for one (snapshots).
    int busy();
    int idle();

    static const int IdleSeconds = 30;

private:
    ConnectionPool();
    static void* threadEntry(void* self);
    // Serves first, then the connections handed over, until none comes in time.
    void work(Thread* first);

    // Guards everything below; taken alone (a connection runs without it).
    pthread_mutex_t mutex_;
    pthread_cond_t handedOver_; // a connection waits in waiting_
    pthread_cond_t roomMade_; // busy_ went down
    std::deque<Thread*> waiting_;
    int busy_ = 0;
    int idle_ = 0;
};
