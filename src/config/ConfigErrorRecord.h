// The configuration-error record: the first problem of a load or reload (its text and
// help page) with its priority, or a note such as "Reload config pending". The file
// reader and the reload fill it; the pages, the status data and the protocol session
// read it.
//
// Locking: mutex_ guards the two texts and the priority; every operation takes it
// only around the copy or the replacement (nothing is logged, thrown or allocated
// from a String chain while it is held). Lock order: ReloadControl's mutex, then
// mutex_, then the log's; it is never held together with a lock of the configuration
// or of the check results.
#pragma once

#include "foundation/String.h"

#include <pthread.h>

class ConfigErrorRecord {
public:
    static constexpr int ErrorPriority = 100;
    static constexpr int NotePriority = 95;

    // The record of the process, made on first use. A load of the configuration
    // starts it empty (clearError).
    static ConfigErrorRecord& instance();

    // Records text/page when priority is above the present one (100 error, 95 note).
    void setError(int priority, const String& text, const String& page);
    // Records text as an error when none is recorded (a note gives way), leaving the
    // help text as it is: the first bad line of a load. True when it was recorded.
    bool setLineError(const String& text);
    void clearError();
    bool errorRecorded() const; // errorCount > 99
    String getFirstError() const;
    String getFirstErrorHelp() const;
    int getErrorCount() const;

    ConfigErrorRecord(const ConfigErrorRecord&) = delete;
    ConfigErrorRecord& operator=(const ConfigErrorRecord&) = delete;

private:
    ConfigErrorRecord();
    ~ConfigErrorRecord() = delete; // lives as long as the process

    // Guards firstError_, firstErrorHelp_ and errorCount_.
    mutable pthread_mutex_t mutex_;
    String firstError_;
    String firstErrorHelp_;
    int errorCount_ = 0;
};
