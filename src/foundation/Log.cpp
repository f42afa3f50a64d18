// The process-wide log: filtering, folding, stamping, daily rotation and the
// in-memory copy for the support form.
#include "foundation/Log.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/SystemHelpers.h"

#include <cstdarg>
#include <dirent.h>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Marks a log whose constructor has run; before that every call returns at once.
const int ConstructedTag = 2411;
const int FormatBytes = 1024;
const int SecondsPerDay = 86400;
// A dropped command dump is logged at most once in this many seconds.
const int DumpDropLogSeconds = 60;
// Lowest level written to the in-memory copy when the support form is on.
const int SupportFormMaxLevel = 5;

// The in-memory copy: its start-up head ends after HeadLines lines (or at the first
// wait for a request); the stretch after the head is cut out when CutLines lines are
// counted, down to KeepLines.
const int HeadLines = 200;
const int CutStartLines = 600;
const int CutLines = 1000;
const int MemoryCells = 8192;
const char* const WaitingLine = "waiting for request...";
const char* const CutMarker = "<-- cut -->\n";
const char* const ErrorMarker = "--> error\n";

std::atomic<Log*> built{nullptr};

// The entries of folder other than "." and ".." (0 when it cannot be read).
int countEntries(const char* folder)
{
    DIR* dir = opendir(folder);
    if (!dir) {
        return 0;
    }
    int n = 0;
    while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            n++;
        }
    }
    closedir(dir);
    return n;
}
std::atomic<int> lineStrCounter{0};

void appendLine(StringBuffer& memory, const char* prefix, const String& line)
{
    memory.append(prefix);
    memory.append(line.chars());
}

} // namespace

Log& Log::instance()
{
    // Never destroyed: detached threads may log while the process exits.
    static Log* log = new Log();
    return *log;
}

Log* Log::ifConstructed()
{
    return built.load();
}

// Every locked section marks its thread as the writer, so that diagnostics of the
// string classes raised inside it are dropped instead of waiting on this lock.
void Log::lock()
{
    pthread_mutex_lock(&mutex_);
    writer_ = currentThreadId();
}

void Log::unlock()
{
    writer_ = -1;
    pthread_mutex_unlock(&mutex_);
}

Log::Log() : memory_(MemoryCells, MemoryCells)
{
    pthread_mutex_init(&mutex_, nullptr);
    pthread_mutex_init(&settingsMutex_, nullptr);
    pthread_mutex_init(&dumpMutex_, nullptr);
    constructed_ = ConstructedTag;
    built.store(this);
}

void Log::configure(int logLevel, const char* debugCategories, bool supportForm, const char* logDir)
{
    pthread_mutex_lock(&settingsMutex_);
    std::snprintf(debug_, sizeof debug_, "%s", debugCategories ? debugCategories : "");
    std::snprintf(logDir_, sizeof logDir_, "%s", logDir ? logDir : "");
    size_t n = std::strlen(logDir_);
    while (n > 1 && logDir_[n - 1] == '/') {
        logDir_[--n] = '\0';
    }
    pthread_mutex_unlock(&settingsMutex_);
    pthread_mutex_lock(&dumpMutex_);
    dumpFiles_ = -1;
    dumpsDropped_ = false;
    pthread_mutex_unlock(&dumpMutex_);
    logLevel_ = logLevel;
    supportForm_ = supportForm;
}

String Log::logFileName() const
{
    char dir[sizeof logDir_];
    pthread_mutex_lock(&settingsMutex_);
    std::memcpy(dir, logDir_, sizeof dir);
    pthread_mutex_unlock(&settingsMutex_);
    String name(dir);
    if (name.isEmpty()) {
        return name;
    }
    if (!name.equals("/")) {
        name + "/";
    }
    name + "log";
    return name;
}

void Log::openFileLocked()
{
    String name = logFileName();
    // Without a log directory there is no file: never fall back to a file in "/".
    file_ = name.isEmpty() ? nullptr : std::fopen(name.cText(), "a");
}

void Log::open(bool stdoutFlag)
{
    if (constructed_ != ConstructedTag) {
        return;
    }
    lock();
    if (file_ && !toStdout_) {
        std::fclose(file_);
    }
    file_ = nullptr;
    toStdout_ = stdoutFlag;
    wantFile_ = !stdoutFlag;
    if (stdoutFlag) {
        file_ = stdout;
    } else {
        openFileLocked();
    }
    unlock();
}

void Log::reopenLocked()
{
    if (toStdout_ || !wantFile_) {
        return;
    }
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    openFileLocked();
}

void Log::reopen()
{
    if (constructed_ != ConstructedTag) {
        return;
    }
    lock();
    reopenLocked();
    unlock();
}

void Log::requestReopen()
{
    reopenRequested_ = true;
}

void Log::close()
{
    if (constructed_ != ConstructedTag) {
        return;
    }
    lock();
    if (file_ && repeatCount_ >= 1) {
        std::fprintf(file_, "repeated %d times\n", repeatCount_);
    }
    if (file_ && !toStdout_) {
        std::fclose(file_);
    } else if (file_) {
        std::fflush(file_);
    }
    file_ = nullptr;
    toStdout_ = false;
    wantFile_ = false;
    repeatCount_ = 0;
    lastLine_.assign("");
    currentHour_ = 0;
    memory_.clear();
    takeMark_ = headEnd_ = cutEnd_ = memoryLines_ = 0;
    unlock();
}

bool Log::accepts(int level) const
{
    return (supportForm_ && level <= SupportFormMaxLevel) || level <= logLevel_;
}

void Log::log(int level, const char* text)
{
    if (constructed_ != ConstructedTag) {
        return;
    }
    if (!accepts(level)) {
        return;
    }
    log(level, String::EMPTY + text);
}

void Log::log(int level, String& tmp)
{
    if (constructed_ != ConstructedTag) {
        return;
    }
    if (!accepts(level) || writer_ == currentThreadId()) {
        String::free(tmp);
        return;
    }
    int n = tmp.length();
    const int32_t* cells = tmp.chars().cells();
    StringBuffer converted(n + 1, 16);
    // A line feed inside the text stays the log's "<br>" and a tab stays a tab (tools
    // indent their lines with them); every other control byte, a carriage return too,
    // is written "\xNN", so that no text forges a line or reaches a terminal as an
    // escape sequence.
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < n; i++) {
        int c = cells[i] & 0xFF;
        if (c == '\n') {
            converted.append("<br>");
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            const char escape[] = {'\\', 'x', digits[c >> 4], digits[c & 15], '\0'};
            converted.append(escape);
        } else {
            converted.appendChar(c);
        }
    }
    converted.appendChar('\n');
    String::free(tmp);
    String line(converted);
    writeLine(level, line);
}

void Log::writeLine(int level, const String& line)
{
    lock();
    try {
        if (reopenRequested_.exchange(false)) {
            reopenLocked();
        }
        if (!file_) {
            // No open file: the line is discarded, not kept in memory, and not
            // remembered for folding either.
        } else if (line.equals(lastLine_)) {
            repeatCount_++;
        } else {
            if (repeatCount_ >= 1) {
                std::fprintf(file_, "repeated %d times\n", repeatCount_);
                repeatCount_ = 0;
            }
            // The time of one day ago has the present hour, minute and second and the
            // date of the day that ends at midnight.
            time_t dayAgo = Clock::current().now() - SecondsPerDay;
            struct tm t;
            localtime_r(&dayAgo, &t);
            if (logLevel_ >= 2 && t.tm_hour < currentHour_ && !toStdout_) {
                rotate(t);
            }
            currentHour_ = t.tm_hour;
            if (file_) {
                char prefix[64];
                std::snprintf(prefix, sizeof prefix, "%02d%02d%02d T%05d L%d ", t.tm_hour, t.tm_min,
                    t.tm_sec, currentThreadId(), level);
                if (level <= logLevel_) {
                    std::fputs(prefix, file_);
                    std::fwrite(line.cText(), 1, line.length(), file_);
                }
                if (supportForm_) {
                    appendMemory(prefix, line);
                }
            }
        }
        if (file_) {
            lastLine_.assign(line);
            std::fflush(file_);
        }
    } catch (Exception* e) {
        delete e;
    }
    unlock();
}

void Log::rotate(const struct tm& yesterday)
{
    String current = logFileName();
    char date[48];
    std::snprintf(date, sizeof date, "-%04d%02d%02d.txt", yesterday.tm_year + 1900,
        yesterday.tm_mon + 1, yesterday.tm_mday);
    String dated(current);
    dated + date;
    struct stat st;
    if (stat(dated.cText(), &st) == 0) {
        // Taken already: try the letters a to z after ".txt"; the last one is used anyway.
        String base(dated);
        for (char letter = 'a'; letter <= 'z'; letter++) {
            dated.assign(base);
            dated + letter;
            if (stat(dated.cText(), &st) != 0) {
                break;
            }
        }
    }
    std::fprintf(file_, "End of %s\n", dated.cText());
    std::fclose(file_);
    file_ = nullptr;
    // A failed rename keeps the lines in the current file rather than losing them.
    std::rename(current.cText(), dated.cText());
    openFileLocked();
}

void Log::appendMemory(const char* prefix, const String& line)
{
    appendLine(memory_, prefix, line);
    memoryLines_++;
    int end = memory_.length();
    if (memoryLines_ <= HeadLines) {
        takeMark_ = headEnd_ = end;
        if (line.startsWith(WaitingLine)) {
            memoryLines_ = HeadLines;
        }
    } else if (memoryLines_ == CutStartLines) {
        cutEnd_ = end;
    } else if (memoryLines_ >= CutLines) {
        memory_.deleteRange(headEnd_, cutEnd_);
        memory_.insert(headEnd_, CutMarker);
        cutEnd_ = memory_.length();
        memoryLines_ = CutStartLines;
    }
}

void Log::logv(int level, const char* format, va_list args)
{
    char text[FormatBytes];
    std::vsnprintf(text, sizeof text, format, args);
    log(level, text);
}

void Log::logf3(const char* format, ...)
{
    if (!accepts(3)) {
        return;
    }
    va_list args;
    va_start(args, format);
    logv(3, format, args);
    va_end(args);
}

void Log::logf4(const char* format, ...)
{
    if (!accepts(4)) {
        return;
    }
    va_list args;
    va_start(args, format);
    logv(4, format, args);
    va_end(args);
}

bool Log::debugEnabled(const char* category) const
{
    if (logLevel_ > 8) {
        return true;
    }
    if (!category) {
        return false;
    }
    pthread_mutex_lock(&settingsMutex_);
    bool on = std::strstr(debug_, category) != nullptr;
    pthread_mutex_unlock(&settingsMutex_);
    return on;
}

void Log::debug(const char* category, const char* format, ...)
{
    if (!debugEnabled(category)) {
        return;
    }
    char text[FormatBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log(logLevel_, String::EMPTY + category + " " + text);
}

void Log::debug(const char* category, String& tmp)
{
    if (!debugEnabled(category)) {
        String::free(tmp);
        return;
    }
    String& line = String::EMPTY + category + " " + tmp;
    String::free(tmp);
    log(logLevel_, line);
}

void Log::markError(String& tmp)
{
    log(1, tmp);
    if (constructed_ != ConstructedTag || !supportForm_) {
        return;
    }
    lock();
    memory_.append(ErrorMarker);
    headEnd_ = cutEnd_ = memory_.length();
    if (memoryLines_ > HeadLines) {
        memoryLines_ = HeadLines;
    }
    unlock();
}

String* Log::takeRecent()
{
    lock();
    String* recent = new String(memory_);
    memory_.deleteRange(takeMark_, memory_.length());
    // What stood after the head is gone: the cut positions and the count restart there.
    if (headEnd_ > takeMark_) {
        headEnd_ = takeMark_;
    }
    if (cutEnd_ > takeMark_) {
        cutEnd_ = takeMark_;
    }
    if (memoryLines_ > HeadLines) {
        memoryLines_ = HeadLines;
    }
    unlock();
    return recent;
}

void Log::saveLineStr(const char* lineStr)
{
    int counter = lineStrCounter.fetch_add(1);
    char name[1200];
    pthread_mutex_lock(&settingsMutex_);
    std::snprintf(
        name, sizeof name, "%s/lineStr/pid%04d.%03d", logDir_, currentThreadId(), counter);
    pthread_mutex_unlock(&settingsMutex_);
    char folder[sizeof name];
    std::snprintf(folder, sizeof folder, "%s", name);
    *std::strrchr(folder, '/') = '\0';

    // One client sending unknown commands must not fill the log's disk.
    pthread_mutex_lock(&dumpMutex_);
    time_t now = Clock::current().now();
    bool minutePassed =
        !dumpsDropped_ || now - dumpsDroppedAt_ >= DumpDropLogSeconds || now < dumpsDroppedAt_;
    if (dumpFiles_ < 0 || (dumpFiles_ >= MaxLineStrFiles && minutePassed)) {
        dumpFiles_ = countEntries(folder);
    }
    if (dumpFiles_ >= MaxLineStrFiles) {
        if (minutePassed) {
            dumpsDropped_ = true;
            dumpsDroppedAt_ = now;
        }
        pthread_mutex_unlock(&dumpMutex_);
        if (minutePassed) {
            log(1,
                String::EMPTY + "saveLineStr(): " + MaxLineStrFiles +
                    " command dumps kept, further ones are dropped");
        }
        return;
    }
    makeDirectories(name);
    struct stat st;
    bool fresh = lstat(name, &st) != 0;
    FILE* out = std::fopen(name, "w");
    if (out && fresh) {
        dumpFiles_++;
    }
    pthread_mutex_unlock(&dumpMutex_);
    if (!out) {
        log(3, "saveLineStr(): cannot save lineStr");
        return;
    }
    size_t n = std::fwrite(lineStr, 1, LineStrBytes, out);
    std::fclose(out);
    if (n != static_cast<size_t>(LineStrBytes)) {
        log(3, "saveLineStr(): n != sizeof lineStr");
    }
}
