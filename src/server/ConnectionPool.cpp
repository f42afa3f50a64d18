// The pooled connection threads.
#include "server/ConnectionPool.h"

#include "foundation/MonotonicClock.h"
#include "foundation/Thread.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sched.h>
#include <semaphore.h>

// A thread waiting for a connection, on its stack while it waits.
struct ConnectionPool::Waiter {
    sem_t handedOver; // posted once, when connection is set
    Thread* connection = nullptr; // set under the pool's mutex
    int cpu = -1; // where the thread ran when it began to wait
};

// Runs connections on detached threads that stay a while to take another one. serve() counts a
// connection in busy_, then queues it for an idle thread or starts a new thread; work() runs and
// deletes it, lowers busy_ and waits for the next. The counters and the queue change only under
// mutex_. serve() checks no limit itself, so a caller that wants one calls waitForRoom() first.
ConnectionPool& ConnectionPool::instance()
{
    // Never deleted: its threads live until the process ends.
    static ConnectionPool* pool = new ConnectionPool();
    return *pool;
}

ConnectionPool::ConnectionPool()
{
    pthread_mutex_init(&mutex_, nullptr);
}

namespace {

struct Start {
    ConnectionPool* pool;
    Thread* first;
};

} // namespace

bool ConnectionPool::serve(Thread* connection, int maxThreads)
{
    pthread_mutex_lock(&mutex_);
    busy_++;
    if (!waiters_.empty()) {
        Waiter* waiter = chooseWaiter();
        waiter->connection = connection;
        pthread_mutex_unlock(&mutex_);
        // Posted after the unlock: the woken thread does not block on the mutex still
        // held here. It waits for this post before its Waiter goes (see next()).
        sem_post(&waiter->handedOver);
        return true;
    }
    if (maxThreads > 0 && threads_ >= maxThreads) {
        // A thread that finishes looks here before it waits.
        waiting_.push_back(connection);
        pthread_mutex_unlock(&mutex_);
        return true;
    }
    threads_++;
    pthread_mutex_unlock(&mutex_);

    Start* start = new Start{this, connection};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool ok = pthread_create(&thread, &attributes, &ConnectionPool::threadEntry, start) == 0;
    pthread_attr_destroy(&attributes);
    if (!ok) {
        delete start;
        pthread_mutex_lock(&mutex_);
        busy_--;
        threads_--;
        pthread_mutex_unlock(&mutex_);
    }
    return ok;
}

int ConnectionPool::busy()
{
    pthread_mutex_lock(&mutex_);
    int n = busy_;
    pthread_mutex_unlock(&mutex_);
    return n;
}

int ConnectionPool::threads()
{
    pthread_mutex_lock(&mutex_);
    int n = threads_;
    pthread_mutex_unlock(&mutex_);
    return n;
}

int ConnectionPool::idle()
{
    pthread_mutex_lock(&mutex_);
    int n = (int)waiters_.size();
    pthread_mutex_unlock(&mutex_);
    return n;
}

ConnectionPool::Waiter* ConnectionPool::chooseWaiter()
{
    int cpu = sched_getcpu();
    size_t chosen = waiters_.size() - 1;
    size_t looked = 0;
    for (size_t i = waiters_.size(); i-- > 0 && looked < (size_t)CpuChoice; looked++) {
        if (waiters_[i]->cpu == cpu) {
            chosen = i;
            break;
        }
    }
    Waiter* waiter = waiters_[chosen];
    waiters_.erase(waiters_.begin() + chosen);
    return waiter;
}
void* ConnectionPool::threadEntry(void* argument)
{
    Start* start = static_cast<Start*>(argument);
    ConnectionPool* pool = start->pool;
    Thread* first = start->first;
    delete start;
    pool->work(first);
    return nullptr;
}

void ConnectionPool::work(Thread* connection)
{
    while (connection) {
        // run() catches what the connection throws (the connection thread's rule).
        connection->run();
        delete connection;
        connection = next();
    }
}

Thread* ConnectionPool::next()
{
    pthread_mutex_lock(&mutex_);
    busy_--;
    if (!waiting_.empty()) {
        Thread* queued = waiting_.front();
        waiting_.pop_front();
        pthread_mutex_unlock(&mutex_);
        return queued;
    }
    Waiter waiter;
    sem_init(&waiter.handedOver, 0, 0);
    waiter.cpu = sched_getcpu();
    waiters_.push_back(&waiter);
    pthread_mutex_unlock(&mutex_);

    struct timespec until = monotonicDeadline(IdleSeconds * 1000LL);
    int waited;
    do
        waited = sem_clockwait(&waiter.handedOver, CLOCK_MONOTONIC, &until);
    while (waited != 0 && errno == EINTR);

    pthread_mutex_lock(&mutex_);
    Thread* handed = waiter.connection;
    if (!handed) {
        // Nothing came in time, and now nothing can: the thread ends.
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
        threads_--;
    }
    pthread_mutex_unlock(&mutex_);
    if (handed && waited != 0) {
        // Chosen just as the wait ran out: the post is on its way.
        while (sem_wait(&waiter.handedOver) != 0 && errno == EINTR) {
        }
    }
    sem_destroy(&waiter.handedOver);
    return handed;
}
