// What a job sees of the protocol session that asked for it: the client's choices,
// who asked, and the lines and replies that go back to the client.
//
// The jobs (burning, blanking, DVD writing, disc copies) live below the protocol
// session and never include it; the session implements this interface and hands itself
// to the job for as long as the job runs. The job never owns or deletes it.
//
// Threads: a job runs on the session's own thread (worker 0) and, for parallel copies,
// on worker threads that share this object. Every line operation may be called from
// any of them: lines from a thread other than the session's are dropped, so only
// worker 0 is heard by the client, but for the lines sent with sendLineFromWorker. The cancel check and the reading of answers touch
// the connection only on the session's thread. Nothing here takes a lock; the options
// are a plain record (see options()).
#pragma once

#include "foundation/String.h"
#include "jobs/BurnOptions.h"
#include "jobs/JobContext.h"

#include <cstdint>
#include <string>

class JobEntry;
class Session;

// The facts of the connection that asked for a job, as the usage records, the writer
// status lines and the publisher text of a disc show them. A copy: it stays true while
// the job runs, as the session takes no commands meanwhile.
struct JobRequester {
    // The connection's running number (the first connection gets 1); job ids are made
    // from it.
    int connectionNo = 0;
    // Seconds since the epoch: when the connection started, and when the last project
    // was opened (0 when none was).
    int connectedAt = 0;
    int sessionStart = 0;
    // The bytes the upload commands of the connection announced, failed ones included.
    int64_t bytesAnnounced = 0;
    // The account (or the name derived from the "system" and "user" words), the second
    // "user" word and the client's address; each "unknown" until known.
    String userID;
    String userWord2;
    String peerName;
    // The name of the project the connection has open; empty when none.
    std::string project;
};

class JobReporter {
public:
    // --- what the job is to do, and for whom ---

    // The client's choices for the job. The commands set them between jobs; while a job
    // waits, the answers that filterCancel takes change acceptKey, medium,
    // rejectEmptyCD, rejectWithoutUserID and burnOffline, so a job reads them afresh
    // after each wait. A job may change them as well (a restart without multi-session
    // closes the disc), and the change stays for the rest of the connection. Not
    // guarded: written only on the thread that runs the wait or the step.
    virtual BurnOptions& options() = 0;
    virtual const BurnOptions& options() const = 0;
    // The open project whose tracks the job writes, or null (a disc copy needs none).
    // Owned by the session; it stays open while the job runs.
    virtual Session* projectSession() = 0;
    // Who asked (see JobRequester).
    virtual JobRequester requester() const = 0;
    // The job of the registry this session runs now (owned by the registry, alive
    // while the job runs); null for a session that runs none, such as a test's.
    virtual JobEntry* job() { return nullptr; }

    // --- lines to the client ---
    // Every text is cut at its first newline and to 8191 bytes, and each line goes out
    // in one write. Nothing is sent once the job went offline (isOffline) or the client
    // stopped taking lines; a failed write is never reported to the job.

    // The final reply of the command that started the job: "OK " or "ERR " + text. A
    // command gets exactly one: a second one is not sent (it is logged as
    // "error: openCommands = 0"). A failure the job throws becomes the ERR reply of the
    // command loop, so a job only replies OK itself.
    virtual void replyOK(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void replyERR(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    // An information line keyword + " " + text, never answered by the client: "HINT"
    // for status words and progress ("percentDone 42"), "INFO" for what the user is to
    // do, "CDRECORD", "MKISOFS" and "Pyxverify" for a tool's own output (the first two
    // only when the client asked for them). Dropped on other threads than the
    // session's.
    virtual void sendLine(const char* keyword, const char* format, ...)
        __attribute__((format(printf, 3, 4))) = 0;
    // A numbered line code + " " + text; above protocol level 4, for a job that holds
    // writer (-1: none, as for the writer status lines), the text gets "W", the
    // writer's index and a blank in front. Logged at logLevel when that is below 10
    // (on every thread, offline too); sent as sendLine is. Codes: 199 writer status,
    // 901 medium type mismatch, 902 blank medium refused, 903 user ID found, 904
    // medium without user ID refused, 905 wrong user ID.
    virtual void sendNumbered(int writer, int code, const char* text, int logLevel) = 0;
    // The one kind of line a worker thread sends to the client: keyword + " " + text
    // (a copy that is written again). On the session's thread it is sent as sendLine
    // sends it; from another thread it waits, in order, until the session's thread
    // sends its next line or calls deliverLines().
    virtual void sendLineFromWorker(const char* keyword, const char* text)
    {
        sendLine(keyword, "%s", text);
    }
    // Sends the lines workers left (sendLineFromWorker); on the session's thread only.
    virtual void deliverLines() { }

    // --- the client while the job runs ---

    // Polls the client without waiting, between two steps of the job: true when it
    // sent "cancel" (case ignored), and the job then stops. Any other line is kept and
    // runs as a command after the job. False on other threads than the session's and
    // while a line read earlier still waits for the command loop.
    virtual bool isCommandCancelled() = 0;
    // Waits up to seconds for a whole line from the client (or the end of its input),
    // for a job that waits for a writer, a medium or a key (then filterCancel(true)):
    // 1 when one waits, 0 on time-out, -1 when the wait fails. It reads nothing. On
    // other threads than the session's it only waits the seconds (through the clock)
    // and gives 0: the client's connection is the session's thread's.
    virtual int waitForClient(int seconds) = 0;
    // Takes an answer to the job's question: a line forwarded to writer, the writer
    // the job holds (-1 while it holds none, in the queues), by another connection
    // ("W" + writer number), or, with readFromClient and on the session's thread, one
    // line from the client. The answers change the options (see options()) and, all
    // but "setBurnOffline", load the medium again so the job looks at it anew; a line
    // for another writer is forwarded to it. True when the wait is to end as
    // cancelled: "cancel" from the client (used up); any other line from the client
    // that is no answer (kept, and run by the command loop after the job's reply); the
    // input ended or an overlong line; a line from the client while one read earlier
    // still waits for the command loop (both run after the job); or a forwarded line
    // that is no answer, such as "W 0 cancel". False to go on waiting. Without a line
    // to look at: false, or readFromClient on a thread other than the session's.
    virtual bool filterCancel(bool readFromClient, int writer) = 0;
    // True once the job goes on offline ("setBurnOffline", or a job started offline):
    // no line reaches the client any more, and a waiting job sleeps instead of
    // polling it.
    virtual bool isOffline() const = 0;
    // The reservation of a writer sets it from the option burnOffline: true takes the
    // job offline, false brings it back. Called on the session's thread only.
    virtual void setOffline(bool offline) = 0;

    // --- the session class's own parts ---

    // Status hook, called once a second while a job waits in the writer queues
    // (WriterClaim::waitForService): the session may send the state of every writer
    // (numbered lines 199).
    virtual void sendWriterStatus() = 0;
    // Text hook: the preparer text that goes onto a disc, as this session marks it (a
    // write protection key in front); a new heap String owned by the caller.
    virtual String* textHook(const String& text) = 0;
    // How this session's kind checks a medium before it is written (see JobContext).
    virtual MediumPolicy mediumPolicy() const = 0;
    // The number of the connection's next tool run, 1 for the first; every tool run of
    // the connection's jobs counts, on any of its threads (it names the tool log file).
    virtual int nextToolRun() = 0;

protected:
    // The session ends its own life; a job never deletes it through this interface.
    ~JobReporter() = default;
};
