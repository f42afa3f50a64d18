// The process-wide writer table.
#include "queues/WriterTable.h"

#include "foundation/Exception.h"

// Keeps the drive records and their three summary values behind one mutex, so that they can be
// replaced while other threads read them. The values change only in publish(), which clear() also
// goes through, and each getter copies its value out under the lock. Two getter calls lock
// separately, so a publish may fall between them: an index below an earlier getNumWriters() can be
// out of range by the time getEntry() sees it.
WriterTable& WriterTable::instance()
{
    static WriterTable table;
    return table;
}

WriterTable::WriterTable()
{
    pthread_mutex_init(&mutex_, nullptr);
}

WriterTable::~WriterTable()
{
    pthread_mutex_destroy(&mutex_);
}

int WriterTable::getNumWriters() const
{
    pthread_mutex_lock(&mutex_);
    int n = numWriters_;
    pthread_mutex_unlock(&mutex_);
    return n;
}

bool WriterTable::isCdReaderAvailable() const
{
    pthread_mutex_lock(&mutex_);
    bool b = cdReaderAvailable_;
    pthread_mutex_unlock(&mutex_);
    return b;
}

int WriterTable::getMaxWriteSpeed() const
{
    pthread_mutex_lock(&mutex_);
    int s = maxWriteSpeed_;
    pthread_mutex_unlock(&mutex_);
    return s;
}

WriterEntry WriterTable::getEntry(int i) const
{
    pthread_mutex_lock(&mutex_);
    // The check needs the lock because numWriters_ may change; the mutex is released by hand
    // before the throw, or every later call would block.
    if (i < 0 || i >= numWriters_) {
        pthread_mutex_unlock(&mutex_);
        throw new Exception("no writer %d", i);
    }
    WriterEntry copy = entries_[i];
    pthread_mutex_unlock(&mutex_);
    return copy;
}

int WriterTable::getMaxSpeed(int i, int m) const
{
    int speed = 0;
    pthread_mutex_lock(&mutex_);
    if (i >= 0 && i < numWriters_ && m >= 0 && m < WriterEntry::NumMediumTypes)
        speed = entries_[i].maxSpeed[m];
    pthread_mutex_unlock(&mutex_);
    return speed;
}

void WriterTable::publish(
    const WriterEntry* entries, int n, bool cdReaderAvailable, int maxWriteSpeed)
{
    // The count is brought into 0..MaxWriters before the lock: 25 becomes 20, -3 becomes 0.
    if (n > MaxWriters)
        n = MaxWriters;
    if (n < 0)
        n = 0;
    pthread_mutex_lock(&mutex_);
    for (int i = 0; i < n; i++)
        entries_[i] = entries[i];
    // Slots past the new count are reset, so after a table of 5 a table of 2 leaves no old records
    // in slots 2 to 4.
    for (int i = n; i < MaxWriters; i++)
        entries_[i] = WriterEntry();
    numWriters_ = n;
    cdReaderAvailable_ = cdReaderAvailable;
    maxWriteSpeed_ = maxWriteSpeed < 1 ? 1 : maxWriteSpeed;
    pthread_mutex_unlock(&mutex_);
}

void WriterTable::clear()
{
    // The null array is never read, since the copy loop does not run for n = 0.
    publish(nullptr, 0, false, 1);
}
