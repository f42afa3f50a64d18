// The journal of the jobs: one file per job in the folder jobDir, named after the
// job's number ("12.job"), plus the file "last" with the last number given, so numbers
// stay unique across restarts also when old files are gone.
//
// Every file is replaced through a new file ("12.job.new", written, synced) and a
// rename, so a kill at any moment leaves either the last whole state or the one before
// it. A file that cannot be read (cut, empty, a link, not a regular file, too long) is
// moved aside to "12.bad"; one of a later version is left where it is and only its
// number is kept. Nothing here throws: every failure is a return value, and the caller
// logs it.
//
// Threads: the registry calls it under its own lock; the journal keeps no state of its
// own beyond the folder's name.
#pragma once

#include "jobs/JobRecord.h"

#include <functional>
#include <string>
#include <vector>

class JobJournal {
public:
    // Finished jobs stay this many days, and never more than KeepFinished of them.
    static constexpr int KeepDays = 7;
    static constexpr int KeepFinished = 1000;
    // A job file longer than this is no job file.
    static constexpr long MaxFileBytes = 65536;

    explicit JobJournal(const std::string& dir) : dir_(dir) { }

    const std::string& dir() const { return dir_; }

    // Empty when the folder can be used: it exists, is a folder, and a file can be
    // made in it; otherwise why not ("does not exist", "is not a folder", "is not
    // writable").
    std::string problem() const;

    // Replaces the file of record. False when it could not be written whole.
    bool write(const JobRecord& record);
    // The last number given, from the file "last" (0 when there is none), and its
    // replacement.
    int lastNumber() const;
    bool setLastNumber(int number);

    // Every readable job file, in no particular order; report(text) gets one line for
    // every file moved aside or left alone. Left-over new files of an interrupted
    // replacement are removed. *highest receives the highest number seen, also of
    // files that could not be used.
    std::vector<JobRecord> load(
        const std::function<void(const std::string&)>& report, int* highest);

    // Removes the files of finished jobs that ended more than KeepDays ago, and of all
    // but the newest KeepFinished finished jobs; unfinished jobs are never removed.
    // Returns the numbers removed.
    std::vector<int> prune(const std::vector<JobRecord>& records, long long now);

private:
    std::string path(int number, const char* suffix) const;

    std::string dir_;
};
