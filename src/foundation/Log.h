// The process-wide log: leveled lines stamped with time, thread and level, folded
// repeats, daily rotation, and the bounded in-memory copy for the support form.
//
// The log does not read the configuration: after every load the configuration hands
// it the level, the debug categories, the support-form flag and the log directory
// through configure().
#pragma once

#include "String.h"
#include "StringBuffer.h"

#include <pthread.h>
#include <atomic>
#include <cstdarg>
#include <cstdio>

class Log {
public:
    // The one process-wide log.
    static Log& instance();
    // The log when it has been built, else null; for the string classes, whose
    // diagnostics must not build the log (it holds strings itself).
    static Log* ifConstructed();

    // Settings from the configuration, refreshed after every load and reload.
    void configure(int logLevel, const char* debugCategories, bool supportForm, const char* logDir);
    int getLogLevel() const { return logLevel_; }

    // With stdoutFlag the log goes to standard output, else to logDir + "/log"
    // (appending). A failure leaves no file; nothing is written until reopen() works.
    void open(bool stdoutFlag);
    // Closes and reopens the log file of open(false), also after a failed open or rotation
    // (SIGHUP); nothing for standard output or before open().
    void reopen();
    // Async-signal-safe: asks for reopen(), which the next log line performs under
    // the lock (for the SIGHUP handler, which must not take the log's mutex).
    void requestReopen();
    // Closes the file and forgets the folded line, the hour and the in-memory copy
    // (tests; the server never closes its log). A pending repeat count is written first.
    void close();

    // True when a line of this level is written (to the file or the support form);
    // check before building a costly text for log(level, String&).
    bool accepts(int level) const;
    // One line: a line feed in the text is written "<br>", a tab as it is, any other
    // byte below 0x20 or 0x7F as "\xNN" with two capital hexadecimal digits.
    void log(int level, const char* text);
    // Always frees tmp (String::free).
    void log(int level, String& tmp);
    void logf3(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void logf4(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // True when debug output of this category is on (logLevel > 8 or the category
    // occurs in the debug item); check before formatting anything costly. Every
    // category is one of the list in DebugCategories.h.
    bool debugEnabled(const char* category) const;
    void debug(const char* category, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Always frees tmp.
    void debug(const char* category, String& tmp);

    // Logs tmp at level 1 and keeps the in-memory head up to this point.
    void markError(String& tmp);
    // A new heap String with the whole in-memory copy (owned by the caller); the
    // copy is then cut back to its start-up head.
    String* takeRecent();
    // Saves the 1024-byte command buffer to logDir/lineStr/pidTTTT.NNN. With
    // MaxLineStrFiles files in that folder the dump is dropped instead, and the first
    // drop of each minute is logged at level 1 (the folder is counted again then, so
    // room an administrator made is used).
    void saveLineStr(const char* lineStr);
    static const int LineStrBytes = 1024;
    static constexpr int MaxLineStrFiles = 1000;

    // The log directory as configured (empty before the first load).
    const char* getLogDir() const { return logDir_; }

private:
    Log();
    void lock();
    void unlock();
    // Formats into a line of at most FormatBytes and logs it at level.
    void logv(int level, const char* format, va_list args);
    void writeLine(int level, const String& line);
    void rotate(const struct tm& yesterday);
    void appendMemory(const char* prefix, const String& line);
    void openFileLocked();
    void reopenLocked();
    String logFileName() const;

    // Guards every field below up to the settings, and the file. Only settingsMutex_
    // is taken inside it.
    pthread_mutex_t mutex_;
    int repeatCount_ = 0;
    String lastLine_;
    int currentHour_ = 0;
    FILE* file_ = nullptr;
    bool toStdout_ = false;
    // open() was asked for a real file: reopen() retries it even when the file is gone.
    bool wantFile_ = false;
    StringBuffer memory_;
    int takeMark_ = 0;
    int headEnd_ = 0;
    int cutEnd_ = 0;
    int memoryLines_ = 0;
    // Read without the lock to drop the log's own diagnostics (steps before locking).
    std::atomic<int> writer_{-1};
    int constructed_ = 0;
    std::atomic<bool> reopenRequested_{false};

    // Settings; written by configure() on the loading thread. settingsMutex_ guards the
    // two texts; it may be taken while mutex_ is held, never the other way round.
    std::atomic<int> logLevel_{0};
    std::atomic<bool> supportForm_{false};
    mutable pthread_mutex_t settingsMutex_;
    char debug_[1024] = {0};
    char logDir_[1024] = {0};

    // Guards the three fields below; taken alone (the log is written after it is
    // released). configure() resets the count.
    pthread_mutex_t dumpMutex_;
    int dumpFiles_ = -1; // files in the lineStr folder; -1 until counted
    time_t dumpsDroppedAt_ = 0; // when a dropped dump was last logged (and counted)
    bool dumpsDropped_ = false;
};
