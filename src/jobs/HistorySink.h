// Where the usage records hand the history row of every written or failed copy: the
// status page implements it, and keeps the jobs from including the pages.
#pragma once

#include "foundation/String.h"

class HistorySink {
public:
    virtual ~HistorySink() = default;

    // One finished copy. date: "YYYYMMDD" and time: "HH:MM:SS", local time of the
    // record; user: the second "user" word, "@" and the client's address; sizeKB: the
    // kilobytes written (0 when nothing was); result: "OK" or the failure's message as
    // it is (blanks kept).
    //
    // Called with the usage records' sessions mutex held, so rows arrive one at a time
    // and in the order of the "sessions" file; the sink must not make usage records
    // itself, and should return soon (every other copy's record waits for it). An
    // Exception* it throws is deleted and the row is lost; the records go on.
    virtual void addHistory(const String& date, const String& time, const String& user, int sizeKB,
        const String& result) = 0;
};
