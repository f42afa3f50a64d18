// Parallel copies: the team of workers of one job, its copies and their retries, and its
// worker threads.
#include "jobs/Worker.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/SystemHelpers.h"
#include "jobs/CopyFailure.h"
#include "jobs/JobContext.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobReporter.h"
#include "jobs/JobSettings.h"
#include "jobs/WriterClaim.h"
#include "queues/WriterQueues.h"
#include "queues/WriterStatus.h"

#include <chrono>

namespace {

// How often the session's thread sends the writer status while its workers write.
const std::chrono::seconds StatusInterval(1);

// A number outside 0 to 31 gives an empty mask, so -1, the mark for no writer, matches nothing and
// excludes nothing when masks are combined; writer 3 gives 8.
unsigned bit(int writer)
{
    return writer >= 0 && writer < 32 ? 1u << writer : 0;
}

} // namespace

// Each team counts here under its own mutex, which does not keep other teams out, hence the
// atomic.
std::atomic<long long> WorkerTeam::retriesTotal_{0};

WorkerTeam::WorkerTeam(JobReporter& session, const JobSettings& settings, WriterShare& share,
    const String& medium, int speed, int copies)
    : session_(session), settings_(settings), share_(share), medium_(medium), speed_(speed),
      progress_(std::make_shared<Progress>()), copies_(copies)
{
    std::shared_ptr<WriterQueues> queues = WriterQueues::current();
    // Taken once and not changed afterwards, so allowedWriters can read it without the mutex.
    // Without queues it is 0.
    suitable_ = queues ? queues->suitableWriters(medium_, speed_) : 0;
    for (int& writer : holding_)
        writer = -1;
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
    {
        // The full count, worker 0 included, is set before the first thread starts; otherwise an
        // early finisher could bring it to 0 while others are still to come.
        std::lock_guard<std::mutex> hold(progress_->mutex);
        progress_->running = n;
    }
    Log& log = Log::instance();
    // Connection 7 with n = 3 starts ids 701 and 702 here; this thread then runs 700.
    for (int k = 1; k < n; k++) {
        Worker* worker = new Worker(*this, connectionNo * 100 + k);
        if (!worker->start()) {
            log.log(1,
                String::EMPTY + "worker " + (connectionNo * 100 + k) + ": cannot start a thread");
            delete worker;
            // A worker that did not start was already counted, and without this the wait below
            // would never end.
            finished(*progress_);
        }
    }
    Exception* failure = nullptr;
    try {
        runShare(connectionNo * 100);
    } catch (Exception* e) {
        // Kept rather than thrown at once: the other threads still use this team by reference, so
        // run() must not leave before the count is 0.
        failure = e;
    }
    finished(*progress_);
    std::unique_lock<std::mutex> hold(progress_->mutex);
    while (progress_->running > 0) {
        bool woken = progress_->changed.wait_for(
            hold, StatusInterval, [&] { return progress_->running == 0 || progress_->wake; });
        // Cleared under the lock and before the lines are delivered, so a line left during
        // delivery sets it again and the next wait returns at once.
        progress_->wake = false;
        // Workers need this mutex to signal or to count themselves out, so it is not held while
        // sending to the client.
        hold.unlock();
        session_.deliverLines();
        if (!woken)
            session_.sendWriterStatus();
        hold.lock();
    }
    hold.unlock();
    // The last worker may have left lines after the loop's final delivery.
    session_.deliverLines();
    // Called even when worker 0 failed, because it also reports copies nobody took up to the
    // registry. Only one exception can be thrown, so the other is deleted.
    Exception* copyFailure = teamFailure();
    if (failure) {
        delete copyFailure;
        throw failure;
    }
    if (copyFailure)
        throw copyFailure;
}

Exception* WorkerTeam::teamFailure()
{
    std::string message;
    int orphans = 0;
    {
        std::lock_guard<std::mutex> hold(copiesMutex_);
        message = failure_;
        for (const Retry& retry : retries_)
            if (retry.carrier < 0)
                orphans++;
    }
    // A copy left to be written again when every worker had ended by a failure.
    if (orphans > 0) {
        // The registry is called after copiesMutex_ is released, which keeps that mutex free of
        // nested locks.
        if (JobEntry* job = session_.job())
            for (int i = 0; i < orphans; i++)
                JobRegistry::instance().copyFailedForGood(*job, "not written again");
        if (message.empty())
            message = "not written again";
    }
    return message.empty() ? nullptr : new Exception("%s", message.c_str());
}

void WorkerTeam::runShare(int id)
{
    std::shared_ptr<WriterQueues> queues = WriterQueues::current();
    if (!queues)
        throw new Exception("no writer queues");
    const int k = id % 100 % MaxWorkers;
    // The first round queues for every writer; carryRetry narrows the mask for later rounds to
    // those the carried copy may go to.
    unsigned writers = WriterQueues::AllWriters;
    do {
        int writer = -1;
        try {
            queues->addToWriters(id, medium_, speed_, writers);
            writer = WriterClaim::acquireWriter(session_, id);
            {
                std::lock_guard<std::mutex> hold(copiesMutex_);
                // Published so that carryRetry on other workers can see that this writer is served
                // and leave suitable retries to it.
                holding_[k] = writer;
            }
            JobContext context(session_, settings_, writer);
            if (JobEntry* job = context.job())
                JobRegistry::instance().claimWriter(*job, writer);
            share_.runWriterJob(context, id);
        } catch (Exception*) {
            // The same cleanup as after success, but without carryRetry: a worker whose share
            // failed takes up no further copy. If the claim itself failed, writer is still -1 and
            // release does nothing.
            leaveWriter(k);
            release(writer);
            queues->remove(id);
            throw;
        }
        leaveWriter(k);
        release(writer);
        queues->remove(id);
    } while (carryRetry(k, &writers));
}

void WorkerTeam::leaveWriter(int k)
{
    std::lock_guard<std::mutex> hold(copiesMutex_);
    holding_[k] = -1;
}

void WorkerTeam::release(int writer)
{
    if (writer < 0)
        return;
    // The writer job frees its writer; whatever way it ended, a writer this thread
    // still holds is not left behind reserved.
    WriterStatus& slot = WriterStatus::slot(writer);
    int me = currentThreadId();
    // The slot may already belong to another job, so it is freed only if this thread is its owner;
    // acquireWriter stores the negated thread id for a reader.
    if (slot.state != WriterStatus::Free && (slot.ownerPid == me || slot.ownerPid == -me))
        slot.state = WriterStatus::Free;
}

unsigned WorkerTeam::allowedWriters(const CopyTask& task) const
{
    // With suitable writers 0 to 2 (mask 7) and failures on 0 and 1 (mask 3), only writer 2 (mask
    // 4) remains. Once all three have failed, the last on 2, writers 0 and 1 are open again.
    unsigned writers = suitable_ & ~task.failedOn;
    if (writers == 0)
        writers = suitable_ & ~bit(task.lastWriter);
    return writers != 0 ? writers : suitable_;
}

bool WorkerTeam::takeCopy(int id, int writer, CopyTask* task)
{
    const int k = id % 100 % MaxWorkers;
    std::lock_guard<std::mutex> hold(copiesMutex_);
    // A carried copy comes first, since this worker queued for a writer just for it; the second
    // search is skipped once one is found. Retries go before new copies.
    auto taken = retries_.end();
    for (auto r = retries_.begin(); r != retries_.end() && taken == retries_.end(); ++r)
        if (r->carrier == k)
            taken = r;
    for (auto r = retries_.begin(); r != retries_.end() && taken == retries_.end(); ++r)
        if (r->carrier < 0 && (allowedWriters(r->task) & bit(writer)))
            taken = r;
    if (taken != retries_.end()) {
        *task = taken->task;
        retries_.erase(taken);
        return true;
    }
    // False can be returned while retries still wait for other writers; carryRetry looks at those
    // after the share ends.
    if (nextCopy_ > copies_)
        return false;
    *task = CopyTask();
    task->copy = nextCopy_++;
    return true;
}

bool WorkerTeam::writeAgain(const CopyTask& task, int writer, const CopyFailure& failure)
{
    std::lock_guard<std::mutex> hold(copiesMutex_);
    const int retries = settings_.copyRetries;
    // With copyRetries 2, attempts 1 and 2 are queued again and attempt 3 is final, so a copy is
    // written at most three times.
    if (!failure.isWriters() || task.attempt > retries) {
        if (retries > 0 && failure_.empty())
            failure_ = failure.reason();
        return false;
    }
    Retry retry;
    retry.task = task;
    retry.task.attempt++;
    retry.task.failedOn |= bit(writer);
    retry.task.lastWriter = writer;
    retries_.push_back(retry);
    retriesTotal_++;
    return true;
}

bool WorkerTeam::carryRetry(int k, unsigned* writers)
{
    std::lock_guard<std::mutex> hold(copiesMutex_);
    // If a retry may go to writers 1 and 2 and another worker holds 1, it is skipped; if nobody
    // holds either, worker k takes it. The mutex keeps two workers ending together from taking the
    // same one.
    for (Retry& retry : retries_) {
        if (retry.carrier >= 0)
            continue;
        unsigned allowed = allowedWriters(retry.task);
        bool held = false;
        for (int other = 0; other < MaxWorkers; other++)
            held = held || (other != k && (bit(holding_[other]) & allowed));
        // A worker on such a writer takes it with its next copy.
        if (held)
            continue;
        // From now on only worker k's takeCopy matches this entry, and teamFailure no longer
        // counts it as left over.
        retry.carrier = k;
        *writers = allowed;
        return true;
    }
    return false;
}

int WorkerTeam::copiesLeft()
{
    std::lock_guard<std::mutex> hold(copiesMutex_);
    // With 5 copies and nextCopy_ at 3, copies 3, 4 and 5 remain, so 3. Waiting retries are not
    // included.
    return copies_ >= nextCopy_ ? copies_ - nextCopy_ + 1 : 0;
}

void WorkerTeam::tell(const char* keyword, const std::string& text)
{
    // The line is handed over before the wake, so the session's thread finds it when it looks.
    session_.sendLineFromWorker(keyword, text.c_str());
    wake();
}

void WorkerTeam::wake()
{
    std::lock_guard<std::mutex> hold(progress_->mutex);
    // The flag outlasts the signal: if the session's thread is not waiting yet, its next wait
    // still sees it.
    progress_->wake = true;
    progress_->changed.notify_all();
}

void WorkerTeam::finished(Progress& progress)
{
    // Signalled under the mutex: the session's thread cannot see the count at 0 and
    // leave before the signal is given.
    std::lock_guard<std::mutex> hold(progress.mutex);
    if (--progress.running == 0)
        progress.changed.notify_all();
}

void Worker::run()
{
    try {
        team_.runShare(id_);
    } catch (Exception* e) {
        Log::instance().log(5, String::EMPTY + "worker " + id_ + ": " + e->getMessage());
        delete e;
    }
    // Copied to locals so that nothing after the count-out reads a member.
    int id = id_;
    std::shared_ptr<WorkerTeam::Progress> progress = std::move(progress_);
    // The team may be gone from here on: only the shared count is touched.
    WorkerTeam::finished(*progress);
    Log::instance().log(5, String::EMPTY + "worker " + id + " ready");
}
