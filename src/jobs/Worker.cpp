// Parallel copies: the team of workers of one job and its worker threads.
#include "jobs/Worker.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/SystemHelpers.h"
#include "jobs/JobContext.h"
#include "jobs/JobRegistry.h"
#include "jobs/WriterClaim.h"
#include "queues/WriterQueues.h"
#include "queues/WriterStatus.h"

pthread_mutex_t WorkerTeam::copiesMutex_ = PTHREAD_MUTEX_INITIALIZER;

WorkerTeam::WorkerTeam(JobReporter& session, const JobSettings& settings, WriterShare& share,
    const String& medium, int speed, int copies)
    : session_(session), settings_(settings), share_(share), medium_(medium), speed_(speed),
      copiesLeft_(copies)
{
    for (std::atomic<bool>& done : done_)
        done.store(true);
}

int WorkerTeam::workersFor(int wanted) const
{
    std::shared_ptr<WriterQueues> queues = WriterQueues::current();
    int n = queues ? queues->countSuitable(medium_, speed_) : 0;
    if (wanted < n)
        n = wanted;
    if (MaxWorkers < n)
        n = MaxWorkers;
    return n > 0 ? n : 0;
}

void WorkerTeam::run(int connectionNo, int n)
{
    if (n < 1)
        n = 1;
    if (n > MaxWorkers)
        n = MaxWorkers;
    for (int k = 0; k < MaxWorkers; k++)
        done_[k].store(k >= n);
    Log& log = Log::instance();
    for (int k = 1; k < n; k++) {
        Worker* worker = new Worker(*this, connectionNo * 100 + k);
        if (!worker->start()) {
            log.log(1,
                String::EMPTY + "worker " + (connectionNo * 100 + k) + ": cannot start a thread");
            delete worker;
            done_[k].store(true);
        }
    }
    Exception* failure = nullptr;
    try {
        runShare(connectionNo * 100);
    } catch (Exception* e) {
        failure = e;
    }
    done_[0].store(true);
    for (int k = 1; k < n; k++)
        while (!done_[k].load())
            Clock::current().sleep(1);
    if (failure)
        throw failure;
}

void WorkerTeam::runShare(int id)
{
    std::shared_ptr<WriterQueues> queues = WriterQueues::current();
    if (!queues)
        throw new Exception("no writer queues");
    int writer = -1;
    try {
        queues->addToWriters(id, medium_, speed_);
        writer = WriterClaim::acquireWriter(session_, id);
        JobContext context(session_, settings_, writer);
        if (JobEntry* job = context.job())
            JobRegistry::instance().claimWriter(*job, writer);
        share_.runWriterJob(context, id);
    } catch (Exception*) {
        release(writer);
        queues->remove(id);
        throw;
    }
    release(writer);
    queues->remove(id);
}

void WorkerTeam::release(int writer)
{
    if (writer < 0)
        return;
    // The writer job frees its writer; whatever way it ended, a writer this thread
    // still holds is not left behind reserved.
    WriterStatus& slot = WriterStatus::slot(writer);
    int me = currentThreadId();
    if (slot.state != WriterStatus::Free && (slot.ownerPid == me || slot.ownerPid == -me))
        slot.state = WriterStatus::Free;
}

bool WorkerTeam::takeCopy()
{
    pthread_mutex_lock(&copiesMutex_);
    bool taken = copiesLeft_ > 0;
    if (taken)
        copiesLeft_--;
    pthread_mutex_unlock(&copiesMutex_);
    return taken;
}

int WorkerTeam::copiesLeft()
{
    pthread_mutex_lock(&copiesMutex_);
    int n = copiesLeft_;
    pthread_mutex_unlock(&copiesMutex_);
    return n;
}

void Worker::run()
{
    try {
        team_.runShare(id_);
    } catch (Exception* e) {
        Log::instance().log(5, String::EMPTY + "worker " + id_ + ": " + e->getMessage());
        delete e;
    }
    int id = id_;
    // The team may be gone once the flag is set: only the copy of the id is used after.
    team_.setDone(id);
    Log::instance().log(5, String::EMPTY + "worker " + id + " ready");
}
