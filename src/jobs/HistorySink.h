// Where the usage records hand the history row of every written or failed copy: the
// status page implements it, and keeps the jobs from including the pages.
#pragma once

#include "foundation/String.h"

#include <string>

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
    // The same row with what only a copy written now knows: the project's name (empty
    // for a disc copy) and its holder, "user@address" as the writer's status shows it.
    // A sink without a use for them keeps the row above.
    virtual void addCopy(const String& date, const String& time, const String& user, int sizeKB,
        const String& result, const std::string& project, const std::string& holder)
    {
        (void)project;
        (void)holder;
        addHistory(date, time, user, sizeKB, result);
    }
};
