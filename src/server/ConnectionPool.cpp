// The pooled connection threads.
#include "server/ConnectionPool.h"

#include "foundation/MonotonicClock.h"
#include "foundation/Thread.h"

#include <ctime>

ConnectionPool& ConnectionPool::instance()
{
    // Never deleted: its threads live until the process ends.
    static ConnectionPool* pool = new ConnectionPool();
    return *pool;
}

ConnectionPool::ConnectionPool()
{
    pthread_mutex_init(&mutex_, nullptr);
    initMonotonicCondition(&handedOver_);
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
    if (idle_ > (int)waiting_.size()) {
        waiting_.push_back(connection);
        pthread_mutex_unlock(&mutex_);
        // Signalled after the unlock: the woken thread does not block on the mutex
        // still held here.
        pthread_cond_signal(&handedOver_);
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
    int n = idle_;
    pthread_mutex_unlock(&mutex_);
    return n;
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
        connection = nullptr;

        pthread_mutex_lock(&mutex_);
        busy_--;
        idle_++;
        struct timespec until = monotonicDeadline(IdleSeconds * 1000LL);
        while (waiting_.empty()) {
            if (pthread_cond_timedwait(&handedOver_, &mutex_, &until) != 0 && waiting_.empty())
                break;
        }
        idle_--;
        if (!waiting_.empty()) {
            connection = waiting_.front();
            waiting_.pop_front();
        } else {
            threads_--;
        }
        pthread_mutex_unlock(&mutex_);
    }
}
