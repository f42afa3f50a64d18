// The jobs behind "burnSession" and "blank": a project written to CD on one writer or,
// for several copies, on up to WorkerTeam::MaxWorkers writers at once, each copy verified
// and recorded; and the blanking of a rewritable CD.
//
// A BurnJob lives on the session's thread for the length of one command and runs
// worker 0 there; the other workers run on threads of their own that share it. The
// session thread returns only after every worker has finished, so the job outlives
// them. Replies: the OK reply "cdrecord success" once every worker is done; a failure
// of worker 0 is thrown (the command loop makes it the ERR reply). With copyRetries 0
// failures of the other workers are only logged; above 0 the first copy that failed
// for good on any worker fails the job (see WorkerTeam::run).
#pragma once

#include "jobs/Worker.h"
#include "jobs/DvdWriterJob.h"
#include "jobs/WriterJob.h"

#include <atomic>
#include <string>

class CopyFailure;
class JobContext;
class JobReporter;
struct JobSettings;

class BurnJob : private WriterShare {
public:
    // reporter and settings (taken when the command started the job) are not owned and
    // outlive the job.
    BurnJob(JobReporter& reporter, const JobSettings& settings);
    BurnJob(const BurnJob&) = delete;
    BurnJob& operator=(const BurnJob&) = delete;

    // Writes the session's open project `copies` times (the options of the reporter):
    // throws "empty session" for a project without tracks, "no open session" without
    // one, "boot image " + name + " is not in the project" for a data project that
    // lacks the boot image asked for (before any writer is queued for), and the team's
    // failure (WorkerTeam::run); replies OK "cdrecord success" otherwise.
    void burnSession();

    // Blanks the rewritable CD of a writer; words: what followed the command on its
    // line (" all", " fast", " session", else the mode "help"). Replies OK
    // "cdrecord success"; throws what the claim, the reservation, the probes and the
    // blanking run throw. The writer is free and the job id out of the queues on
    // every path.
    static void blankJob(JobReporter& reporter, const JobSettings& settings, const char* words);
    // The blanking mode a command's words name.
    static const char* blankMode(const char* words);

private:
    // The writer's share after the claim (on each worker's thread): the copies, the
    // eject when done, the writer freed.
    void runWriterJob(JobContext& context, int id) override;
    // Copies while the team has any for this writer (id: the worker's job id). A copy
    // that fails for a reason of the medium or the writer and is to be written again
    // (WorkerTeam::writeAgain) is recorded as failed, its disc ejected, and the client
    // told "copy N failed on writer W: REASON; writing it again"; any other failure
    // ends this writer's copies.
    void writeCopies(JobContext& context, DvdWriterJob& job, int id);
    // Writes one copy on the reserved writer.
    void writeCopy(JobContext& context, DvdWriterJob& job);
    // The end of an attempt at task on the context's writer, written (failure null) or
    // failed: its usage record (status "OK", the dummy run's, "cancelled" or the
    // failure's reason) and the job's attempt in the registry (again: the copy is to
    // be written again, so it does not count as failed yet).
    void recordCopy(JobContext& context, const std::string& kind, const CopyTask& task,
        const CopyFailure* failure, bool again);

    JobReporter& reporter_;
    const JobSettings& settings_;
    WriterJob::Tracks tracks_;
    int jobStart_ = 0;
    WorkerTeam* team_ = nullptr; // the team of the running burnSession
    std::atomic<int> copiesDone_{0};
};
