// The threads that serve connections, kept for the next connection when one ends.
//
// The lobby hands every connection that has said what it is to the pool. A thread that
// finished its connection waits for the next one (for IdleSeconds, then it ends), so a
// busy server neither creates nor tears down a thread per connection. The number of
// threads stays within the limit given with each connection: connections beyond it wait
// in the pool's queue for the next thread that is done.
#pragma once

#include <deque>
#include <pthread.h>

class Thread;

class ConnectionPool {
public:
    // The one pool of the process.
    static ConnectionPool& instance();

    // Runs connection->run() on a pooled thread and deletes connection afterwards
    // (taken over): on a waiting thread, on a new one while fewer than maxThreads
    // threads exist (0: no limit), else on the first thread that finishes its own.
    // Never waits. False when no thread was there and none could be started: then
    // connection is still the caller's.
    bool serve(Thread* connection, int maxThreads = 0);

    // Connections being served or queued, threads waiting for one, and the pool's
    // threads (snapshots).
    int busy();
    int idle();
    int threads();

    static const int IdleSeconds = 30;

private:
    ConnectionPool();
    static void* threadEntry(void* self);
    // Serves first, then the connections handed over, until none comes in time.
    void work(Thread* first);

    // Guards everything below; taken alone (a connection runs without it).
    pthread_mutex_t mutex_;
    pthread_cond_t handedOver_; // a connection waits in waiting_
    std::deque<Thread*> waiting_;
    int busy_ = 0;
    int idle_ = 0;
    int threads_ = 0;
};
