// The settings a job reads, taken from the configuration once when the job starts: the
// tool paths, the items that shape the tools' arguments, the waits and the places the
// records go. A job never reads the configuration itself; what it does not find here it
// does not need.
//
// A plain record of copies: it stays as taken for the whole job, also when the
// configuration is applied anew meanwhile, and any thread of the job may read it.
#pragma once

#include "foundation/String.h"
#include "queues/WriterTable.h"

#include <string>

class Config;

// Where the usage records of a job go (see UsageRecords).
struct RecordPlaces {
    std::string logDir; // the log directory; empty: no records
    std::string eMailOnError; // the address of the error mail; empty: none
};

struct JobSettings {
    // Reads every field from config (its active values); for cdReadSpeed the writer
    // table's entries as they are now. Throws nothing: an item that cannot be read
    // leaves the field's default.
    static JobSettings read(const Config& config);

    // --- tools (getToolPath) ---
    String cdrecord;
    String cdrdao;
    String mkisofs;
    String growisofs;
    String mediainfo; // dvd+rw-mediainfo
    String format; // dvd+rw-format
    String verify; // the verify program
    String setSchedulerPath;

    // --- arguments ---
    String mkisofsArgs; // words, split at blanks and tabs
    String cdrecordArgs;
    String cdrdaoArgs;
    String overburnSupportArgs;
    String defaultFilesDir;
    String organization;
    int defaultSpeed = 1;
    int gracetime = -1; // the item gracetime, or -1 while it has its default value
    bool laser = true;
    bool useBurnFree = false;
    bool overburnSupport = false;
    bool imageOnTheFly = false;
    bool simulation = false;
    // The speed for reading "CD" media of every writer (its item configKey + ".CD"),
    // 0 for one that has none.
    int cdReadSpeed[WriterTable::MaxWriters] = {};

    // --- the job's course ---
    bool ejectOnDone = false;
    bool ejectOnReservation = false;
    bool dvdSupport = false;
    bool writeProtection = false;
    bool useCdrdao = false; // the item cdrdao: disc copies with cdrdao
    bool removeSessions = false;
    int waitForCD = 10; // minutes
    String waitForCDFile;
    // How often a copy that failed for a reason of the medium or the writer is written
    // again (0: never).
    int copyRetries = 1;
    // Failed copies in a row after which a writer pauses itself; 0: never.
    int writerFailuresToPause = 0;

    // --- records and tool logs ---
    RecordPlaces records;
};
