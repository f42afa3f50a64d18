// The in-memory history: a bounded list of rows under its own mutex.
#include "jobs/MemoryHistory.h"

MemoryHistory::MemoryHistory()
{
    pthread_mutex_init(&mutex_, nullptr);
}

MemoryHistory::~MemoryHistory()
{
    pthread_mutex_destroy(&mutex_);
}

void MemoryHistory::addHistory(
    const String& date, const String& time, const String& user, int sizeKB, const String& result)
{
    // The strings are copied before the lock is taken, which keeps the locked part short.
    Row row;
    row.date = date;
    row.time = time;
    row.user = user;
    row.sizeKB = sizeKB;
    row.result = result;
    pthread_mutex_lock(&mutex_);
    // A pthread mutex is not released by an exception, so a failed allocation must unlock here or
    // the next caller would block forever.
    try {
        // With 100 rows kept, the oldest goes first and the size stays 100, while added_ moves on
        // to 101.
        if ((int)rows_.size() >= MaxRows)
            rows_.pop_front();
        rows_.push_back(row);
        added_++;
    } catch (...) {
        pthread_mutex_unlock(&mutex_);
        throw;
    }
    pthread_mutex_unlock(&mutex_);
}

std::vector<MemoryHistory::Row> MemoryHistory::rows() const
{
    // The caller gets its own copy and can walk through it without the lock while new rows come
    // in.
    std::vector<Row> copy;
    pthread_mutex_lock(&mutex_);
    try {
        copy.assign(rows_.begin(), rows_.end());
    } catch (...) {
        pthread_mutex_unlock(&mutex_);
        throw;
    }
    pthread_mutex_unlock(&mutex_);
    return copy;
}

int MemoryHistory::rowsAdded() const
{
    pthread_mutex_lock(&mutex_);
    int n = added_;
    pthread_mutex_unlock(&mutex_);
    return n;
}

void MemoryHistory::clear()
{
    pthread_mutex_lock(&mutex_);
    // Both are reset under one lock, so added_ is never below the number of rows kept.
    rows_.clear();
    added_ = 0;
    pthread_mutex_unlock(&mutex_);
}
