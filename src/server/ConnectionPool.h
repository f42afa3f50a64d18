// The threads that serve connections, kept for the next connection when one ends.
//
// The lobby hands every connection that has said what it is to the pool. A thread that
// finished its connection waits for the next one (for IdleSeconds, then it ends), so a
// busy server neither creates nor tears down a thread per connection. The number of
// threads stays within the limit given with each connection: connections beyond it wait
// in the pool's queue for the next thread that is done.
//
// Each waiting thread waits on a semaphore of its own, and a connection is handed to one
// chosen thread: one wake-up per connection, and no other thread stirs. The choice is a
// thread that last ran on the CPU the lobby runs on now (the connection's data was just
// read there, and the lobby leaves that CPU when it waits again), else the one that
// waited last (its stack and caches are the warmest).
#pragma once

#include <deque>
#include <pthread.h>
#include <vector>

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
    // How many of the latest waiting threads are looked at for one on the lobby's CPU.
    static const int CpuChoice = 8;

private:
    struct Waiter;

    ConnectionPool();
    static void* threadEntry(void* self);
    // Serves first, then the connections handed over, until none comes in time.
    void work(Thread* first);
    // The next connection for a thread that is done: from the queue, or handed to it
    // while it waits; null when none came within IdleSeconds (the thread then ends).
    Thread* next();
    // Takes the waiting thread to hand a connection to (waiters_ is not empty).
    Waiter* chooseWaiter();

    // Guards everything below; taken alone (a connection runs without it).
    pthread_mutex_t mutex_;
    std::deque<Thread*> waiting_; // connections beyond the thread limit
    std::vector<Waiter*> waiters_; // the waiting threads, the latest last
    int busy_ = 0;
    int threads_ = 0;
};
