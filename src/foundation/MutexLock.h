// A scoped lock of a POSIX mutex: whatever way the scope is left, also by an exception,
// the mutex is released.
#pragma once

#include <pthread.h>

class MutexLock {
public:
    // Locks mutex; it is released when this object goes out of scope (unless unlock()
    // left it released). The mutex must outlive the lock.
    explicit MutexLock(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~MutexLock()
    {
        if (held_)
            pthread_mutex_unlock(&mutex_);
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Releases the mutex before the end of the scope, for a wait that must not hold
    // it; relock() takes it again. Only the thread that holds the lock calls them,
    // alternately, unlock() first.
    void unlock()
    {
        held_ = false;
        pthread_mutex_unlock(&mutex_);
    }
    void relock()
    {
        pthread_mutex_lock(&mutex_);
        held_ = true;
    }

private:
    pthread_mutex_t& mutex_;
    bool held_ = true;
};
