// The in-memory history: a bounded list of rows under its own mutex.
#include "jobs/MemoryHistory.h"

#include "foundation/MutexLock.h"

// Keeps recent history rows in a deque, oldest in front, beside a running count of additions. One
// mutex covers both, and readers receive copies made under it.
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
    Row row;
    row.date = date;
    row.time = time;
    row.user = user;
    row.sizeKB = sizeKB;
    row.result = result;
    MutexLock lock(mutex_);
    // Makes room before adding: the 101st row pushes out the first, leaving 100 kept while added_
    // reaches 101.
    if ((int)rows_.size() >= MaxRows)
        rows_.pop_front();
    rows_.push_back(row);
    added_++;
}

std::vector<MemoryHistory::Row> MemoryHistory::rows() const
{
    MutexLock lock(mutex_);
    return std::vector<Row>(rows_.begin(), rows_.end());
}

int MemoryHistory::rowsAdded() const
{
    MutexLock lock(mutex_);
    return added_;
}

void MemoryHistory::clear()
{
    MutexLock lock(mutex_);
    rows_.clear();
    added_ = 0;
}
