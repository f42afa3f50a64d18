// The usage files, the error mail and the history row: the lines, and the locks and
// appends around them.
#include "jobs/UsageRecords.h"

#include "accounts/Mailer.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/MonotonicClock.h"
#include "foundation/MutexLock.h"
#include "foundation/SystemHelpers.h"
#include "queues/WriterStatus.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const UsageRecords::MailSubject = "CD-Writer-Error";
const char* const UsageRecords::DummyRun = "dummy run";

bool UsageRecords::succeeded(const char* status)
{
    return strcasecmp(status, "OK") == 0 || strcmp(status, DummyRun) == 0;
}

namespace {

int64_t kilobytesWritten(const DiscInfo& disc);

} // namespace

void UsageRecords::countCopy(WriterStatus& slot, const char* status)
{
    if (strcasecmp(status, "OK") == 0) {
        slot.copiesWritten++;
        slot.writtenBytes += (long long)kilobytesWritten(slot.disc) * 1024;
    } else if (strcmp(status, DummyRun) != 0 && strcasecmp(status, "cancelled") != 0) {
        slot.copiesFailed++;
    }
}

namespace {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* pattern, ...)
{
    char small[256];
    va_list args;
    va_start(args, pattern);
    int n = vsnprintf(small, sizeof small, pattern, args);
    va_end(args);
    if (n < 0)
        return std::string();
    if (n < (int)sizeof small)
        return std::string(small, n);
    std::string text(n, '\0');
    va_start(args, pattern);
    vsnprintf(&text[0], n + 1, pattern, args);
    va_end(args);
    return text;
}

// "YYYYMMDD HH:MM:SS" in local time.
std::string timeText(long long seconds)
{
    time_t t = (time_t)seconds;
    struct tm local;
    if (!localtime_r(&t, &local))
        return "00000000 00:00:00";
    char text[64];
    strftime(text, sizeof text, "%Y%m%d %H:%M:%S", &local);
    return text;
}

// The difference as a time of day: whole days are dropped. A negative difference
// (a job with no project, whose start is 0, after a project was opened) has no
// meaning as a duration and reads 00:00:00.
std::string durationText(long long difference)
{
    if (difference < 0)
        difference = 0;
    return format("%02d:%02d:%02d", (int)(difference / 3600 % 24), (int)(difference / 60 % 60),
        (int)(difference % 60));
}

bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// The lines are read back by words: a blank or a control character inside a word
// would shift every word after it, or break the line.
std::string asWord(const char* text)
{
    std::string word(text);
    for (char& c : word)
        if (c == ' ' || isControl((unsigned char)c))
            c = '_';
    return word;
}

// The user ID as word 3 of "connects" and "sessions"; an empty one would leave the
// word out altogether.
std::string userWord(const String& userID)
{
    std::string word = asWord(userID.cText());
    return word.empty() ? std::string("_") : word;
}

// The kilobytes a copy wrote, as the medium's free blocks before and after tell.
int64_t kilobytesWritten(const DiscInfo& disc)
{
    if (disc.blocksRemaining >= disc.blocksFree)
        return 0;
    return (int64_t)(disc.blocksFree - (int64_t)disc.blocksRemaining) * (disc.sectorSize / 512) / 2;
}

// Appends line to the open file fd in one write. A write cut short (a full disc) is
// taken back out again, so the next line does not continue a broken one. False when the
// line is not in the file.
bool appendTo(int fd, const std::string& line)
{
    size_t left = line.size() - writeAll(fd, line.data(), line.size());
    if (left > 0) {
        // The file's end is where the written part of the line ended (appending moves
        // the offset there), so the line began that many bytes before it.
        off_t end = lseek(fd, 0, SEEK_CUR);
        off_t written = (off_t)(line.size() - left);
        if (end >= written && ftruncate(fd, end - written) != 0) {
            // Nothing more can be done about the line: it stays cut.
        }
    }
    return left == 0;
}

int openForAppending(const std::string& path)
{
    return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

// Appends line to the file at path, opened for this line alone.
bool appendLine(const std::string& path, const std::string& line)
{
    int fd = openForAppending(path);
    if (fd < 0)
        return false;
    bool whole = appendTo(fd, line);
    close(fd);
    return whole;
}

} // namespace

UsageRecords& UsageRecords::instance()
{
    // Never freed: a copy worker may still record while the process ends.
    static UsageRecords* records = new UsageRecords;
    return *records;
}

UsageRecords::UsageRecords()
{
    pthread_mutex_init(&connectsMutex_, nullptr);
    pthread_mutex_init(&sessionsMutex_, nullptr);
    pthread_mutex_init(&mediumMutex_, nullptr);
}

void UsageRecords::recordConnection(const RecordPlaces& places, JobRequester requester)
{
    const std::string& dir = places.logDir;
    if (dir.empty())
        return;
    long long now = (long long)Clock::current().now();
    std::string line = format(
        "%s %-20s ", timeText(requester.connectedAt).c_str(), userWord(requester.userID).c_str());
    line += format("%s %10lld\n", durationText(now - requester.connectedAt).c_str(),
        (long long)requester.bytesAnnounced);
    pthread_mutex_lock(&connectsMutex_);
    int fd = connectsFile(dir + "/connects");
    if (fd >= 0)
        appendTo(fd, line);
    pthread_mutex_unlock(&connectsMutex_);
}

int UsageRecords::connectsFile(const std::string& path)
{
    long long now = monotonicMillis();
    bool fresh = connectsFd_ < 0 || path != connectsPath_ || connectsReopen_.exchange(false);
    if (!fresh && now - connectsCheckedAt_ >= NameCheckMillis) {
        // Moved away or replaced: the name no longer leads to the open file.
        struct stat named;
        fresh = stat(path.c_str(), &named) != 0 || named.st_ino != connectsIno_ ||
            named.st_dev != connectsDev_;
        connectsCheckedAt_ = now;
    }
    if (!fresh)
        return connectsFd_;
    if (connectsFd_ >= 0)
        close(connectsFd_);
    connectsFd_ = openForAppending(path);
    connectsPath_ = path;
    connectsCheckedAt_ = now;
    struct stat opened;
    if (connectsFd_ >= 0 && fstat(connectsFd_, &opened) == 0) {
        connectsIno_ = opened.st_ino;
        connectsDev_ = opened.st_dev;
    }
    return connectsFd_;
}

void UsageRecords::reopenFiles()
{
    connectsReopen_ = true;
}

void UsageRecords::recordCopy(const RecordPlaces& places, JobRequester requester,
    const DiscInfo& disc, const CopyTimes& times, const char* kind, const char* status,
    const std::function<void()>& counted)
{
    const std::string& dir = places.logDir;
    String logDir(dir.c_str());
    std::string mail;
    {
        MutexLock lock(sessionsMutex_);
        try {
            if (!dir.empty())
                mail = recordCopyLocked(requester, disc, times, kind ? kind : "",
                    status ? status : "", logDir, !places.eMailOnError.empty());
        } catch (Exception* e) {
            // A record never fails the job it records.
            delete e;
        }
        if (counted)
            counted();
    }
    if (!mail.empty()) {
        Mailer::send(MailSubject, places.eMailOnError.c_str(), mail.c_str());
    }
}

std::string UsageRecords::recordCopyLocked(const JobRequester& requester, const DiscInfo& disc,
    const CopyTimes& times, const char* kind, const char* status, const String& logDir,
    bool mailDue)
{
    long long now = (long long)Clock::current().now();
    std::string underscored = asWord(status);
    int64_t kilobytes = kilobytesWritten(disc);
    std::string nowText = timeText(now);

    std::string line = format("%s %-20s ", nowText.c_str(), userWord(requester.userID).c_str());
    line += format("%s ", durationText((long long)times.jobStart - requester.sessionStart).c_str());
    line += format("%s ", durationText(now - times.startedAt).c_str());
    line += format("%lld %s %s\n", (long long)(kilobytes * 1024), kind, underscored.c_str());
    if (!appendLine(std::string(logDir.cText()) + "/sessions", line))
        return std::string();

    std::string mail;
    if (!succeeded(status) && mailDue) {
        // One line on the mail program's input, blanks kept.
        mail = timeText(requester.connectedAt) + " " + requester.userID.cText() + " " + kind + " " +
            status;
        for (char& c : mail)
            if (isControl((unsigned char)c))
                c = '_';
        mail += "\n";
    }

    // The medium record does not depend on the history row.
    try {
        String date(nowText.substr(0, 8).c_str());
        String time(nowText.size() > 9 ? nowText.substr(9).c_str() : "");
        // The user word of the "sessions" line, which the status page reads back at
        // its next start: a row says the same before and after a restart.
        String user(userWord(requester.userID).c_str());
        HistorySink& sink = sink_ ? *sink_ : memory_;
        std::string holder =
            std::string(requester.userWord2.cText()) + "@" + requester.peerName.cText();
        sink.addCopy(date, time, user, kilobytes > INT_MAX ? INT_MAX : (int)kilobytes,
            String(status), requester.project, holder);
    } catch (Exception* e) {
        delete e;
    }

    recordMedium(disc, underscored.c_str(), logDir);
    return mail;
}

void UsageRecords::recordMedium(
    const DiscInfo& disc, const char* underscoredStatus, const String& logDir)
{
    std::string medium = format("%-4d %4d %4d %14s %2s %6d %6d %6d %2d", disc.manufIndex, -1, -1,
        "unknown", disc.erasable ? "RW" : "R", disc.blocksTotal, disc.blocksFree,
        disc.blocksRemaining, disc.writeSpeed);
    std::string line = medium + " " + underscoredStatus + "\n";
    pthread_mutex_lock(&mediumMutex_);
    appendLine(std::string(logDir.cText()) + "/CDinfos", line);
    pthread_mutex_unlock(&mediumMutex_);
}

void UsageRecords::stopRecording()
{
    // Never unlocked: the process ends with them held.
    pthread_mutex_lock(&connectsMutex_);
    pthread_mutex_lock(&sessionsMutex_);
}

void UsageRecords::recordLastCopy(const RecordPlaces& places, const JobRequester& requester,
    const DiscInfo& disc, const CopyTimes& times, const char* kind, const char* status)
{
    if (places.logDir.empty())
        return;
    try {
        recordCopyLocked(
            requester, disc, times, kind, status, String(places.logDir.c_str()), false);
    } catch (Exception* e) {
        delete e;
    }
}

void UsageRecords::installHistorySink(HistorySink* sink)
{
    pthread_mutex_lock(&sessionsMutex_);
    sink_ = sink;
    pthread_mutex_unlock(&sessionsMutex_);
}

HistorySink& UsageRecords::historySink()
{
    pthread_mutex_lock(&sessionsMutex_);
    HistorySink* sink = sink_;
    pthread_mutex_unlock(&sessionsMutex_);
    return sink ? *sink : memory_;
}
