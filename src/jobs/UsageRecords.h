// The usage files in the log directory ("connects", "sessions", "CDinfos"), the error
// mail of a failed copy and the history row of every copy.
//
// Files: logDir + "/connects" (one line per protocol connection, when it ends),
// logDir + "/sessions" (one line per written or failed copy) and logDir + "/CDinfos"
// (the medium facts of that copy). logDir and the mail's address come with every
// record (RecordPlaces, from the job's settings or the session's). Each record writes
// one whole line in one write to its file, opened for appending (created when
// missing), so an administrator may move or truncate the files at any time. "sessions"
// and "CDinfos" are opened for each record. "connects", written at the end of every
// connection, stays open: it is opened again when the log directory changes, after
// reopenFiles() (SIGHUP), and when its name no longer leads to the open file (moved
// away or replaced; looked at no more often than every NameCheckMillis, so the lines
// of that time still go to the file that was moved). A record that cannot be written is lost without a message and
// without effect on the job; a line cut short by a full disc is taken back out of the
// file, so the next record starts on a line of its own. No operation throws an
// Exception* or reports a failure.
//
// The lines (time text: local time "YYYYMMDD HH:MM:SS"; duration text: the hours
// (modulo 24), minutes and seconds of a difference, "%02d:%02d:%02d", a negative
// difference reading 00:00:00; user: the user ID with blanks and control characters
// as "_", at least 20 characters, padded with blanks, never cut):
//   connects  time-text(connectedAt) user duration(now - connectedAt) bytesAnnounced("%10lld")
//   sessions  time-text(now) user duration(jobStart - sessionStart)
//             duration(now - startedAt) bytes-written kind status-with-"_"
//   CDinfos   manufIndex("%-4d") -1 -1 "unknown"("%14s") RW|R("%2s") blocksTotal
//             blocksFree blocksRemaining ("%6d" each) writeSpeed("%2d") status-with-"_"
// Bytes written: when blocksRemaining < blocksFree,
// (blocksFree - blocksRemaining) * (sectorSize / 512) / 2 kilobytes, times 1024, in
// 64 bits; 0 otherwise. Status with "_": every blank and control character as "_",
// so every record stays one line of words.
//
// Threads: any. The requester is taken by value: the records read its texts, and the
// text cache of a String shared by several copy workers is not safe to fill from all
// of them. One mutex per file serialises its lines. The "sessions" mutex is held
// for the whole copy record (file, mail, history row, "CDinfos"), so it is taken
// before the "CDinfos" mutex, never after; the "connects" mutex is never held with
// another.
#pragma once

#include "foundation/String.h"
#include "jobs/JobReporter.h"
#include "jobs/JobSettings.h"
#include "jobs/MemoryHistory.h"
#include "parsers/DiscInfo.h"

#include <atomic>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/types.h>

class WriterStatus;

// The times of one copy that its "sessions" line shows, in seconds since the epoch.
struct CopyTimes {
    // When the job started ("burnSession"); 0 for a job that has no project (a disc
    // copy), whose line then shows 00:00:00 for the project's time.
    int jobStart = 0;
    // When the writer started this copy: the writer status slot's startedAt.
    int startedAt = 0;
};

class UsageRecords {
public:
    // The subject of the error mail.
    static const char* const MailSubject; // "CD-Writer-Error"
    // The status of a copy that went through with the laser off ("setLaserOff" or the
    // setting laser off): recorded, but no written disc for the history's totals, and
    // no error mail.
    static const char* const DummyRun; // "dummy run"
    // Whether a copy of this status ended as asked ("OK" or DummyRun).
    static bool succeeded(const char* status);
    // Counts one copy of this status in the writer's slot: "OK" as written (with the
    // bytes slot.disc shows it wrote), any other status but DummyRun and "cancelled"
    // as failed. Called with the usage record, by the thread that holds the writer.
    static void countCopy(WriterStatus& slot, const char* status);

    // The one set of usage records of the process (built on first use, never freed).
    static UsageRecords& instance();

    // The "connects" line of a protocol connection that ends; called once per
    // connection, logged in or not, by the session as it ends. requester: the
    // session's facts at its end (connectedAt, bytesAnnounced, userID: "unknown"
    // when nobody logged in).
    void recordConnection(const RecordPlaces& places, JobRequester requester);
    // The "connects" file is opened again before its next line. Async-signal-safe.
    void reopenFiles();
    // How often the name of the open "connects" file is looked at, at most.
    static const int NameCheckMillis = 1000;

    // The records of one copy, written or failed, made by the thread that wrote it
    // right after the copy (after the verify, when one was asked for) or right after
    // it failed. A failure while the writer is still reserved and a medium awaited
    // makes no record.
    //   requester: the session's facts (connectedAt, sessionStart, userID);
    //   disc: the DiscInfo of the writer's status slot, as it stands now: after a
    //     failure the caller reads the medium's table of contents first, so that it
    //     shows what is on the medium;
    //   times: the job's and the copy's start;
    //   kind: the kind letters: "S" data, "A" audio, "I" image, "D" behind them for
    //     a DVD ("SD"), "C" a disc copy;
    //   status: "OK" for a written copy, else the failure's message (the reply text).
    // Writes the "sessions" line, hands the history row (its user the line's user
    // word, as the status page reads it back at the next start) to the installed sink and
    // writes the "CDinfos" line; then, when status is not "OK" (letter case ignored)
    // and places.eMailOnError holds an address, mails one line (time
    // text of connectedAt, userID, kind, status with its blanks) with the subject
    // MailSubject through the mail program (Mailer, PYX_MAIL) and waits for it, with
    // no lock held (a slow mail program holds back only this job). When the
    // "sessions" file cannot be opened nothing of this is done. The
    // caller lets a failure go on unchanged afterwards: the record changes nothing of
    // the job's outcome.
    // counted, when given, runs under the same lock right after the lines, whether they
    // could be written or not: the job's count of the copy, so that a stop, which
    // takes the lock (stopRecording), finds both done or neither.
    void recordCopy(const RecordPlaces& places, JobRequester requester, const DiscInfo& disc,
        const CopyTimes& times, const char* kind, const char* status,
        const std::function<void()>& counted = nullptr);

    // The process ends: waits for a record in progress, and from then on every record
    // of another thread waits for ever (the threads that make them end with the
    // process), so nothing a job does while the server exits reaches the files. The
    // calling thread may then make the last records (recordLastCopy).
    void stopRecording();
    // After stopRecording, on its thread: the records of one copy as recordCopy makes
    // them, without the mail.
    void recordLastCopy(const RecordPlaces& places, const JobRequester& requester,
        const DiscInfo& disc, const CopyTimes& times, const char* kind, const char* status);

    // The sink that receives the history rows: the status page's once it installed
    // one, else the in-memory history (MemoryHistory). install(null) restores the
    // in-memory history. install waits for a copy record in progress, so once it
    // returns no row reaches the sink it replaced; the sink is not owned and must
    // stay alive until it is replaced.
    void installHistorySink(HistorySink* sink);
    HistorySink& historySink();

    UsageRecords(const UsageRecords&) = delete;
    UsageRecords& operator=(const UsageRecords&) = delete;

private:
    UsageRecords();
    ~UsageRecords() = delete;

    // The steps of recordCopy, with sessionsMutex_ held. Returns the mail's text, or
    // an empty text when no mail is due.
    std::string recordCopyLocked(const JobRequester& requester, const DiscInfo& disc,
        const CopyTimes& times, const char* kind, const char* status, const String& logDir,
        bool mailDue);
    // The "CDinfos" line, under mediumMutex_ (taken inside sessionsMutex_).
    void recordMedium(const DiscInfo& disc, const char* underscoredStatus, const String& logDir);

    // The open "connects" file for path (opened again as the header says); -1 when it
    // cannot be opened. With connectsMutex_ held.
    int connectsFile(const std::string& path);

    // Guards the "connects" file and the connects* fields below; taken alone.
    pthread_mutex_t connectsMutex_;
    int connectsFd_ = -1;
    std::string connectsPath_;
    dev_t connectsDev_ = 0;
    ino_t connectsIno_ = 0;
    long long connectsCheckedAt_ = 0; // monotonic milliseconds
    std::atomic<bool> connectsReopen_{false};
    // Guards the "sessions" file and the history row of a copy, and sink_;
    // taken before mediumMutex_ (and before the sink's own locks).
    pthread_mutex_t sessionsMutex_;
    // Guards the "CDinfos" file; taken inside sessionsMutex_ or alone, nothing inside.
    pthread_mutex_t mediumMutex_;
    HistorySink* sink_ = nullptr; // null: memory_
    MemoryHistory memory_;
};
