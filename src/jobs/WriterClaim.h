// Taking a writer for a job: the wait in the writer queues, the claim of the writer
// that serves the job, the reservation before every copy (the user is asked for a
// medium, which is awaited a bounded time) and the release of the image file after.
//
// All of it runs on the thread of the job (the session's thread or a Worker) and talks
// to the client only through the session's JobReporter. Waiting is by polling: once a
// second in a queue, every MediumPollSeconds for a medium; the sleeps go through the
// clock seam (Clock::sleep), so tests that install a clock do not wait.
#pragma once

#include "foundation/String.h"

#include <string>

class JobContext;
class JobReporter;
class Queue;
struct JobSettings;

class WriterClaim {
public:
    // Seconds between two looks at the drive while a reservation waits for a medium.
    static constexpr int MediumPollSeconds = 5;
    // Seconds between two hints that every writer for the job's medium is paused.
    static constexpr int PausedHintSeconds = 600;

    // Waits until id's rank in queue is at most limit, polling once a second: the hint
    // "rank " + (rank - limit) whenever the job moved up, the session's writer status
    // lines, and the client's answers through filterCancel (offline: only sleeps).
    // Returns 0, or non-zero when the user cancelled (the job is then still queued).
    // queue may be the WriterQueues (getRank over all writers) or any other Queue.
    // In the WriterQueues, while every writer that suits the job's medium is paused,
    // the job waits with the hint "all writers for " + medium + " are paused", once
    // and again every PausedHintSeconds, and goes on once one is resumed.
    static int waitForService(JobReporter& session, Queue& queue, int limit, int id);

    // Waits for rank 0 in the current WriterQueues and takes that writer: unless its
    // slot is already busy, the slot becomes reserved by this session's job on the
    // calling thread (a negative id, a copy's reader, stores the negated thread id).
    // Returns the writer index. Throws new Exception "waiting for writer cancelled"
    // ("reader" for a negative id) on cancel, and "no writer queues" when there are
    // none. The id stays queued either way: the caller's clean-up removes it.
    static int acquireWriter(JobReporter& session, int id);

    // Before every copy, on the context's writer: eject when ejectOnReservation is on,
    // reset the slot's disc, send the reservation message, "OK burning offline" (and
    // the job goes offline) or the hint "writer reserved", then wait up to waitForCD
    // minutes for a disc that the context's medium policy accepts ("HINT CD
    // detected"). On cancel or time-out the tray is loaded again and new Exception
    // "reservation cancelled" or "reservation timeout" is thrown, the writer's slot
    // free again.
    // A blank job (blanking) asks for the rewritable medium to blank.
    static void reserveWriter(JobContext& context, bool blanking = false);

    // After the request for the master of a disc copy, before its first copy: waits up
    // to waitForCD minutes, polling as reserveWriter does, until the drive source (the
    // copy's reader, which the job holds) has a disc with a table of contents in it
    // ("HINT master CD detected"): an open tray or a blank disc is no master, and a
    // copy started then fails on the reader. context is the job's target. Throws new
    // Exception "reservation cancelled" on cancel, "no master CD in drive No. " + N +
    // " (" + name + ")" on time-out; nothing in the drives is changed then.
    static void waitForMaster(JobContext& context, int source);

    // After an answer that changes what the waiting job accepts (filterCancel): the
    // tray of writer, the one the job holds, is closed again ("-load") while it is
    // reserved, so that the next look of reserveWriter, at once, finds the disc it
    // refused and ejected back in the drive; the run's tool log goes to logDir.
    // Nothing for writer -1 or a writer not reserved: an answer given while the job
    // still waits in the queues has no tray to close.
    static void reloadReservedMedium(JobReporter& session, int writer, const std::string& logDir);

    // The reservation message for writer (index) and the medium type asked for: each
    // line of the file waitForCDFile of settings as an "INFO" line, with "%d" and
    // "$reservedMinutes" replaced by waitForCD, "$writerNo" by writer + 1,
    // "$writerType" by the writer's name, "$writerKind" by "DVD writer" for a writer of
    // DVDs and "writer" otherwise, "$mediumWanted" by mediumWanted's phrase and, for a
    // DVD type, "CD-R(W)" by the type; "Please insert a " + medium + "!" when the file
    // cannot be read.
    static void sendReservationMessage(JobReporter& session, const JobSettings& settings,
        int writer, const String& medium, bool blanking = false);

    // What the user is asked to insert: "the CD-RW to blank" for a blank job (medium,
    // "CD-RW" when empty), "the disc to add to" for a job that appends (it refuses an
    // empty disc), "a blank CD-R" (medium, "CD-R" when empty) otherwise.
    static std::string mediumWanted(const String& medium, bool blanking, bool append);

    // After a writer job: with removeSessions on and imageOnTheFly off, the image file
    // of the context's writer is emptied (opened for writing and closed).
    static void releaseImageFile(const JobContext& context);
};
