// The configuration-error record.
#include "config/ConfigErrorRecord.h"

// Keeps one configuration problem for the whole process: its text, a help page and a priority.
// Setters replace it under the mutex only when the priority rule lets them, and clearError lets
// the next load start afresh. Getters lock separately, so text and page read in two calls may
// belong to different errors.
ConfigErrorRecord& ConfigErrorRecord::instance()
{
    // Never destroyed: a thread may still read it while the process exits.
    static ConfigErrorRecord* record = new ConfigErrorRecord();
    return *record;
}

ConfigErrorRecord::ConfigErrorRecord()
{
    pthread_mutex_init(&mutex_, nullptr);
}

void ConfigErrorRecord::setError(int priority, const String& text, const String& page)
{
    String textCopy(text.chars());
    String pageCopy(page.chars());
    pthread_mutex_lock(&mutex_);
    // errorCount_ holds the kept error's priority, not a tally: after 50, another 50 is ignored,
    // while 60 replaces it.
    if (priority > errorCount_) {
        firstError_.assign(textCopy);
        firstErrorHelp_.assign(pageCopy);
        errorCount_ = priority;
    }
    pthread_mutex_unlock(&mutex_);
}

bool ConfigErrorRecord::setLineError(const String& text)
{
    String copy(text.chars());
    bool recorded = false;
    pthread_mutex_lock(&mutex_);
    // A recorded priority of 100 or more stays, and the caller gets false.
    if (errorCount_ <= 99) {
        firstError_.assign(copy);
        errorCount_ = ErrorPriority;
        recorded = true;
    }
    pthread_mutex_unlock(&mutex_);
    return recorded;
}

void ConfigErrorRecord::clearError()
{
    pthread_mutex_lock(&mutex_);
    firstError_.assign("");
    firstErrorHelp_.assign("");
    errorCount_ = 0;
    pthread_mutex_unlock(&mutex_);
}

bool ConfigErrorRecord::errorRecorded() const
{
    return getErrorCount() > 99;
}

String ConfigErrorRecord::getFirstError() const
{
    pthread_mutex_lock(&mutex_);
    // Copied before unlocking, because another thread may then replace the text.
    String copy(firstError_.chars());
    pthread_mutex_unlock(&mutex_);
    return copy;
}

String ConfigErrorRecord::getFirstErrorHelp() const
{
    pthread_mutex_lock(&mutex_);
    String copy(firstErrorHelp_.chars());
    pthread_mutex_unlock(&mutex_);
    return copy;
}

int ConfigErrorRecord::getErrorCount() const
{
    pthread_mutex_lock(&mutex_);
    int count = errorCount_;
    pthread_mutex_unlock(&mutex_);
    return count;
}
