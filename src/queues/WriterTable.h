// The process-wide writer table: up to MaxWriters drives found by drive detection,
// plus numWriters, cdReaderAvailable and maxWriteSpeed.
//
// Detection builds the new table aside and publishes it in one step. A mutex guards
// the table, and readers get copies, so a web thread that reads while a reload
// publishes a new table never sees a half-written or freed record.
#pragma once

#include "queues/WriterEntry.h"

#include <pthread.h>

class WriterTable {
public:
    // The most writers the server drives: the table, the status slots, the queues and
    // the store's per-writer records all have this many places.
    static constexpr int MaxWriters = 20;

    // The one table of the process (empty until the first detection).
    static WriterTable& instance();

    int getNumWriters() const;
    // True when any drive can read CDs ("CD" speed above 0): copies need one.
    bool isCdReaderAvailable() const;
    // The highest "CD-R" speed of all drives, at least 1.
    int getMaxWriteSpeed() const;
    // A copy of entry i; throws new Exception "no writer " + i when i is outside
    // [0, numWriters).
    WriterEntry getEntry(int i) const;
    // maxSpeed of entry i for the medium type index m; 0 when either is out of range.
    int getMaxSpeed(int i, int m) const;

    // Replaces the whole table with n records (n is cut to MaxWriters).
    void publish(const WriterEntry* entries, int n, bool cdReaderAvailable, int maxWriteSpeed);
    // numWriters := 0, no reader, maxWriteSpeed 1 (a reload starts from here).
    void clear();

    ~WriterTable();
    WriterTable(const WriterTable&) = delete;
    WriterTable& operator=(const WriterTable&) = delete;

private:
    WriterTable();

    // Guards every field below; taken alone (nothing is locked inside it).
    mutable pthread_mutex_t mutex_;
    WriterEntry entries_[MaxWriters];
    int numWriters_ = 0;
    bool cdReaderAvailable_ = false;
    int maxWriteSpeed_ = 1;
};
