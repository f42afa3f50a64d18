// A history sink that keeps the newest rows in memory: the sink of the usage records
// until the status page installs its own, and the one the tests read.
#pragma once

#include "foundation/String.h"
#include "jobs/HistorySink.h"

#include <deque>
#include <pthread.h>
#include <vector>

class MemoryHistory : public HistorySink {
public:
    // The rows kept; when a row comes in beyond them the oldest is dropped.
    static constexpr int MaxRows = 100;

    struct Row {
        String date;
        String time;
        String user;
        int sizeKB = 0;
        String result;
    };

    MemoryHistory();
    ~MemoryHistory() override;
    MemoryHistory(const MemoryHistory&) = delete;
    MemoryHistory& operator=(const MemoryHistory&) = delete;

    void addHistory(const String& date, const String& time, const String& user, int sizeKB,
        const String& result) override;

    // Copies of the rows kept, oldest first. Any thread.
    std::vector<Row> rows() const;
    // Rows added since the object was built (or cleared), dropped ones included.
    int rowsAdded() const;
    // Forgets every row and the count.
    void clear();

private:
    // Guards rows_ and added_; taken last (the sessions mutex of the usage records may
    // be held), nothing is locked inside it.
    mutable pthread_mutex_t mutex_;
    std::deque<Row> rows_;
    int added_ = 0;
};
