// Parallel copies: one job on several writers at once. Worker 0 is the session's own
// thread; workers 1 .. n-1 are Worker threads. Each worker takes one writer's share:
// enter the queues of every suitable writer, claim one, run the writer job (the copies
// loop, which takes copies one at a time from the team's count) and always leave the
// queues again.
#pragma once

#include "foundation/String.h"
#include "foundation/Thread.h"

#include <atomic>
#include <pthread.h>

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

class WorkerTeam {
public:
    // At most this many writers work for one job.
    static constexpr int MaxWorkers = 10;

    // A team for session's job with its settings (all three not owned, and they must
    // outlive run()) that asks for medium at speed; copies is the number of copies to
    // write.
    WorkerTeam(JobReporter& session, const JobSettings& settings, WriterShare& share,
        const String& medium, int speed, int copies);
    WorkerTeam(const WorkerTeam&) = delete;
    WorkerTeam& operator=(const WorkerTeam&) = delete;

    // The number of workers for `wanted` copies: the smallest of the writers that suit
    // medium at speed, wanted and MaxWorkers (0 when no writer suits or no queues).
    int workersFor(int wanted) const;

    // Runs the job on n workers (1 .. MaxWorkers): Worker threads 1 .. n-1 with job id
    // connectionNo * 100 + k, then worker 0's share on this thread; then waits, polling
    // once a second, until every worker's done flag is set, and only then rethrows
    // worker 0's failure. Failures of other workers are logged only.
    void run(int connectionNo, int n);

    // One writer's share for job id: addToWriters, acquireWriter, the job context of
    // the writer claimed, the WriterShare, and, also on failure, the writer freed (when the share left it held by this thread)
    // and id removed from the queues. Throws what those throw.
    void runShare(int id);

    // Takes one copy from the count of copies still to write, under the process-wide
    // copies mutex: true when there was one (the count is lowered), false when none is
    // left.
    bool takeCopy();
    int copiesLeft();

    // Sets the done flag of worker k (id modulo 100).
    void setDone(int k) { done_[k % 100 % MaxWorkers].store(true); }
    bool isDone(int k) const { return done_[k % MaxWorkers].load(); }

private:
    void release(int writer);

    JobReporter& session_;
    const JobSettings& settings_;
    WriterShare& share_;
    String medium_;
    int speed_;
    int copiesLeft_; // guarded by copiesMutex_
    std::atomic<bool> done_[MaxWorkers];

    // Guards copiesLeft_ of every team; taken alone (nothing is locked inside it).
    static pthread_mutex_t copiesMutex_;
};

// A worker thread of a team: runs the share of job id, logs a failure at level 5 as
// "worker " + id + ": " + message, sets its done flag and logs "worker " + id +
// " ready". The team must outlive the thread until that flag is set.
class Worker : public Thread {
public:
    Worker(WorkerTeam& team, int id) : team_(team), id_(id) { }
    ~Worker() override = default;
    void run() override;

private:
    WorkerTeam& team_;
    int id_;
};
