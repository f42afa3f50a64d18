// What the pages show of one writer: its table entry and a snapshot of its status slot.
#pragma once

#include "queues/WriterStatus.h"

#include <string>
#include <vector>

struct WriterFacts {
    int number = 0; // from 1
    std::string typeName;
    std::string mediaText;
    bool reader = false; // writes no medium: the copies' reader
    int state = WriterStatus::Free;
    int percent = 0;
    // "user@peer" of the holder as copied at its reservation; empty when showUsers is
    // off, the writer is free, or it was never reserved.
    std::string holder;
    int reservedSeconds = 0; // time left of a reservation, 0 when it has run out
    bool showUsers = false;
    // Writer health: paused (the queues pass it by), since when (seconds since the
    // epoch) and why, and the copies it failed in a row.
    bool paused = false;
    long long pausedSince = 0;
    std::string pauseReason;
    int failuresInARow = 0;

    // Every configured writer, in order. The slots are read without a lock: a value
    // may be a moment old.
    static std::vector<WriterFacts> all();
    // "reader" or "writer".
    const char* role() const { return reader ? "reader" : "writer"; }
    // The state's name for programs: "paused" for a paused writer that holds no job,
    // else WriterStatus::stateName.
    const char* stateName() const
    {
        return paused && state == WriterStatus::Free ? "paused" : WriterStatus::stateName(state);
    }
    // The status page's text of a busy state: "<i18n>writing</i18n> (cdrecord)".
    static std::string stateText(int state);
};
