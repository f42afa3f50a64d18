// Parallel copies: one job on several writers at once. Worker 0 is the session's own
// thread; workers 1 .. n-1 are Worker threads. Each worker takes one writer's share:
// enter the queues of every suitable writer, claim one, run the writer job (the copies
// loop, which takes copies one at a time from the team) and always leave the queues
// again.
//
// A copy that fails for a reason of the medium or the writer is written again, up to
// copyRetries times, on a fresh medium and, where another writer can take it, not on a
// writer that failed it: it waits in the team until a worker on a writer it may go to
// takes it, or, when no worker holds such a writer, the worker whose share ends next
// leaves its writer and queues for one of those.
//
// Who owns what: the team lives on the session's thread for the length of the job; its
// copies and their retries are guarded by the team's mutex. The count of running
// workers and the condition the last one signals live in a block the Worker threads
// share with the team, so that a worker that signals never touches a team already gone.
#pragma once

#include "foundation/String.h"
#include "foundation/Thread.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CopyFailure;
class Exception;
class JobContext;
class JobReporter;
struct JobSettings;

// The work a claimed writer does for the job (the burn pipeline's writer job).
class WriterShare {
public:
    // Runs the job on the context's writer (the one acquireWriter claimed) for the
    // worker with job id id; throws new Exception on failure. Called on the worker's
    // thread, which built the context; the writer's slot belongs to that thread while
    // it runs.
    virtual void runWriterJob(JobContext& context, int id) = 0;

protected:
    ~WriterShare() = default;
};

// One copy of a job, as a worker takes it.
struct CopyTask {
    int copy = 0; // 1 for the job's first copy
    int attempt = 1; // 1 the first time it is written
    unsigned failedOn = 0; // bit (1 << index) of every writer that failed it
    int lastWriter = -1; // the writer that failed it last
};

class WorkerTeam {
public:
    // At most this many writers work for one job.
    static constexpr int MaxWorkers = 10;

    // A team for session's job with its settings (all three not owned, and they must
    // outlive run()) that asks for medium at speed; copies is the number of copies to
    // write, each written again at most settings.copyRetries times.
    WorkerTeam(JobReporter& session, const JobSettings& settings, WriterShare& share,
        const String& medium, int speed, int copies);
    WorkerTeam(const WorkerTeam&) = delete;
    WorkerTeam& operator=(const WorkerTeam&) = delete;

    // The number of workers for `wanted` copies: the smallest of the writers that suit
    // medium at speed, wanted and MaxWorkers (0 when no writer suits or no queues).
    int workersFor(int wanted) const;

    // Runs the job on n workers (1 .. MaxWorkers): Worker threads 1 .. n-1 with job id
    // connectionNo * 100 + k, then worker 0's share on this thread; then waits until
    // the last worker has ended, on a condition it signals (meanwhile the session's
    // writer status once a second, and the lines the workers leave for the client as
    // they come). Then throws worker 0's failure; else, with copyRetries above 0, the
    // first failure that ended a copy for good on any worker (a copy left to be written
    // again that no worker took up counts so too). Other failures of other workers are
    // logged only.
    void run(int connectionNo, int n);

    // One writer's share for job id: addToWriters, acquireWriter, the job context of
    // the writer claimed, the WriterShare, and, also on failure, the writer freed (when
    // the share left it held by this thread) and id removed from the queues; then, when
    // a copy to be written again became this worker's (see takeCopy), the same again on
    // a writer that may take it. Throws what those throw.
    void runShare(int id);

    // The next copy for the worker with job id on writer: the copy it left its last
    // writer for, else a copy to be written again that may go to writer (see
    // allowedWriters), else a new one. False when none is left for it: the worker then
    // ends its share on writer.
    bool takeCopy(int id, int writer, CopyTask* task);
    // task failed on writer with failure. True when it is to be written again: the
    // failure is the writer's or the medium's and task was written at most copyRetries
    // times; it waits in the team for a worker (takeCopy). False when the copy ended
    // for good; with copyRetries above 0 the first such failure becomes the job's.
    bool writeAgain(const CopyTask& task, int writer, const CopyFailure& failure);
    // A line for the job's client from the worker on any thread ("copy N failed ..."):
    // it reaches the client at once on the session's thread, else as soon as the
    // session's thread sends its next line or waits in run().
    void tell(const char* keyword, const std::string& text);

    // The writers that may write task: those that suit the job and have not failed it;
    // when each of them has, all but the one that failed it last; when that is the
    // only one, that one.
    unsigned allowedWriters(const CopyTask& task) const;
    // The new copies not yet taken.
    int copiesLeft();

    // The copies writeAgain sent to be written again, by every team since the server
    // started (read without a lock).
    static long long retriesTotal() { return retriesTotal_.load(); }

private:
    // A copy waiting to be written again, and the worker that took it up (-1: none).
    struct Retry {
        CopyTask task;
        int carrier = -1;
    };
    // The state the Worker threads share with the team (see the header's top).
    struct Progress {
        std::mutex mutex; // guards running and wake; taken alone
        std::condition_variable changed;
        int running = 0;
        bool wake = false; // a worker left a line for the client
    };

    // The worker k ended its share: it no longer holds a writer.
    void leaveWriter(int k);
    // After worker k's share ended without a failure: a copy to be written again that
    // no worker holding a writer can take becomes k's; true then, with the writers it
    // may go to in *writers.
    bool carryRetry(int k, unsigned* writers);
    // A worker has ended: the last one wakes the session's thread.
    static void finished(Progress& progress);
    void wake();
    // The failure run() throws when worker 0 ended well; null for none.
    Exception* teamFailure();
    void release(int writer);

    JobReporter& session_;
    const JobSettings& settings_;
    WriterShare& share_;
    String medium_;
    int speed_;
    unsigned suitable_; // the writers that suit medium_ at speed_, at the start
    std::shared_ptr<Progress> progress_;

    // Guards everything below; taken alone (nothing is locked inside it).
    std::mutex copiesMutex_;
    int copies_;
    int nextCopy_ = 1;
    std::vector<Retry> retries_;
    int holding_[MaxWorkers]; // the writer worker k holds, -1 for none
    std::string failure_; // the first copy that failed for good, with retries on

    static std::atomic<long long> retriesTotal_;

    friend class Worker;
};

// A worker thread of a team: runs the share of job id, logs a failure at level 5 as
// "worker " + id + ": " + message, logs "worker " + id + " ready" and counts itself
// out of the team's running workers (the last one wakes the session's thread). The
// team must outlive the share; the thread keeps its own hold on the count.
class Worker : public Thread {
public:
    Worker(WorkerTeam& team, int id) : team_(team), progress_(team.progress_), id_(id) { }
    ~Worker() override = default;
    void run() override;

private:
    WorkerTeam& team_;
    std::shared_ptr<WorkerTeam::Progress> progress_;
    int id_;
};
