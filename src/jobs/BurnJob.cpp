// The burnSession and blank jobs: workers, the copies loop and its failure path.
#include "jobs/BurnJob.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "jobs/CopyFailure.h"
#include "jobs/JobContext.h"
#include "jobs/JobProbes.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobReporter.h"
#include "jobs/JobSettings.h"
#include "jobs/UsageRecords.h"
#include "jobs/WriterClaim.h"
#include "jobs/WriterHealth.h"
#include "queues/WriterQueues.h"
#include "queues/WriterStatus.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace {

// Runs a probe whose failure changes nothing of the job's outcome.
template<typename Step> void dropFailure(Step step)
{
    try {
        step();
    } catch (Exception* e) {
        // The exception is a heap object that ends here, so it is logged and then deleted.
        Log::instance().log(3, String::EMPTY + "dropped: " + e->getMessage());
        delete e;
    }
}

} // namespace

BurnJob::BurnJob(JobReporter& reporter, const JobSettings& settings)
    : reporter_(reporter), settings_(settings)
{
}

void BurnJob::burnSession()
{
    const BurnOptions& options = reporter_.options();
    jobStart_ = (int)time(nullptr);
    copiesDone_ = 0;
    Session* project = reporter_.projectSession();
    if (!project)
        throw new Exception("no open session");
    tracks_ = WriterJob::Tracks::of(*project);
    if (tracks_.paths.empty())
        throw new Exception("empty session");
    // Before any writer is reserved or disc touched: mkisofs would find out only while
    // streaming into a disc that is then spoilt.
    if (tracks_.kind == WriterJob::Data && !options.bootImage.isEmpty() &&
        !WriterJob::holdsBootImage(tracks_.paths[0], options.bootImage))
        throw new Exception("boot image %s is not in the project", options.bootImage.cText());
    WorkerTeam team(reporter_, settings_, *this, options.medium, options.speed, options.copies);
    team_ = &team;
    // With no suitable writer one worker still runs: its entry into the queues says why.
    int workers = team.workersFor(options.copies);
    try {
        team.run(reporter_.requester().connectionNo, workers < 1 ? 1 : workers);
    } catch (Exception* e) {
        team_ = nullptr;
        throw e;
    }
    team_ = nullptr;
    JobRegistry::replySuccess(reporter_, "cdrecord success");
}

void BurnJob::runWriterJob(JobContext& context, int id)
{
    WriterStatus& slot = context.slot();
    slot.startedAt = (int)time(nullptr);
    DvdWriterJob job(context, &tracks_);
    Exception* failure = nullptr;
    try {
        writeCopies(context, job, id);
    } catch (Exception* e) {
        failure = e;
    }
    dropFailure([&] {
        JobProbes probes(context);
        // A cancelled disc (lost, or fixated after the cancel) goes out in any case.
        if (!probes.noDisc(false) && (settings_.ejectOnDone || context.cancelRequested()))
            probes.eject();
    });
    slot.state = WriterStatus::Free;
    WriterClaim::releaseImageFile(context);
    if (failure)
        throw failure;
}

void BurnJob::writeCopies(JobContext& context, DvdWriterJob& job, int id)
{
    const BurnOptions& options = reporter_.options();
    CopyTask task;
    while (team_->takeCopy(id, context.writer(), &task)) {
        // A failed reservation wrote nothing: no usage record.
        WriterClaim::reserveWriter(context);
        std::string kind = WriterJob::kindLetter(tracks_.kind);
        std::unique_ptr<String> type(context.slot().mediumType());
        if (type->startsWith("DVD"))
            kind += "D";
        // From here the medium holds a copy in the making: a restart records it.
        if (JobEntry* entry = context.job())
            JobRegistry::instance().copyStarted(*entry, kind);
        try {
            writeCopy(context, job);
        } catch (Exception* e) {
            std::unique_ptr<Exception> owned(e);
            // The records then show what is on the medium now.
            dropFailure([&] { context.readTOC(); });
            CopyFailure failure = CopyFailure::classify(*e, context.cancelRequested());
            bool again = team_->writeAgain(task, context.writer(), failure);
            recordCopy(context, kind, task, &failure, again);
            Log::instance().markError(String::EMPTY + e->getMessage());
            if (!again)
                throw owned.release();
            // The spoilt disc makes way for a fresh one.
            dropFailure([&] { JobProbes(context).eject(); });
            team_->tell("HINT",
                "copy " + std::to_string(task.copy) + " failed on writer " +
                    std::to_string(context.writer() + 1) + ": " + failure.reason() +
                    "; writing it again");
            continue;
        }
        recordCopy(context, kind, task, nullptr, false);
        // A copy fixated after a cancel is finished, and goes out in any case; the
        // cancel ends the job before its next copy.
        if (settings_.ejectOnDone || context.cancelRequested())
            dropFailure([&] { JobProbes(context).eject(); });
        if (options.copies >= 2)
            Log::instance().log(3,
                String::EMPTY + "cdrecord success (copy " + (copiesDone_.fetch_add(1) + 1) + ")");
        else
            Log::instance().log(3, "cdrecord success");
    }
}

void BurnJob::writeCopy(JobContext& context, DvdWriterJob& job)
{
    const BurnOptions& options = reporter_.options();
    WriterStatus& slot = context.slot();
    std::unique_ptr<String> type(slot.mediumType());
    if (type->startsWith("DVD")) {
        if (!settings_.dvdSupport)
            throw new Exception("DVD support disabled!");
        job.writeDvd();
        if (options.verify)
            job.verify();
        return;
    }
    context.checkCancel();
    if (options.blankTOC) {
        reporter_.sendLine("HINT", "blanking TOC");
        try {
            job.runCdrecordBlank("fast");
        } catch (Exception* e) {
            // A write-once disc cannot be blanked; it is written as it is.
            if (slot.disc.erasable)
                throw e;
            delete e;
        }
    }
    if (tracks_.kind == WriterJob::Data) {
        reporter_.sendLine("HINT", "making image");
        job.runMkisofs();
        reporter_.sendLine("HINT", "image ready");
    }
    context.checkCancel();
    reporter_.sendLine("HINT", "cdrecord started");
    job.writeWithRestart();
    if (options.verify)
        job.verify();
}

void BurnJob::recordCopy(JobContext& context, const std::string& kind, const CopyTask& task,
    const CopyFailure* failure, bool again)
{
    const BurnOptions& options = reporter_.options();
    const char* status = "OK";
    // A copy stopped by cancelJob is recorded as such, whatever step it was at.
    if (failure)
        status = context.cancelRequested() ? "cancelled" : failure->reason().c_str();
    else if (options.laserOff || !settings_.laser)
        status = UsageRecords::DummyRun;
    WriterStatus& slot = context.slot();
    CopyTimes times;
    times.jobStart = jobStart_;
    times.startedAt = slot.startedAt;
    JobEntry* job = context.job();
    UsageRecords::instance().recordCopy(
        settings_.records, reporter_.requester(), slot.disc, times, kind.c_str(), status, [&] {
            if (!job)
                return;
            CopyAttempt attempt;
            attempt.copy = task.copy;
            attempt.writer = context.writer();
            attempt.result = CopyAttempt::resultOf(
                !failure, failure && failure->kind() == CopyFailure::Kind::Cancelled);
            if (failure)
                attempt.reason = status;
            JobRegistry::instance().copyEnded(*job, attempt, again);
        });
    UsageRecords::countCopy(slot, status);
    // Only a failure of the medium or the writer counts against the writer.
    if (!failure)
        WriterHealth::instance().copyWritten(context);
    else if (failure->isWriters())
        WriterHealth::instance().copyFailed(context, failure->reason());
}

// The spaces added around the text and the mode make only whole words match: "fast" is found in
// "dev fast" but not in "breakfast". The list order decides between several modes, so "session
// fast" gives "fast". Without a match the result is "help". The words must not be null.
const char* BurnJob::blankMode(const char* words)
{
    std::string text = std::string(" ") + words + " ";
    for (const char* mode : {"all", "fast", "session"})
        if (text.find(std::string(" ") + mode + " ") != std::string::npos)
            return mode;
    return "help";
}

void BurnJob::blankJob(JobReporter& reporter, const JobSettings& settings, const char* words)
{
    const BurnOptions& options = reporter.options();
    const int id = reporter.requester().connectionNo;
    std::shared_ptr<WriterQueues> queues = WriterQueues::current();
    if (!queues)
        throw new Exception("no writer queues");
    // Left after the writer is free, also when the claim fails.
    WriterQueues::Place place(*queues, id);
    queues->addToWriters(id, options.medium, options.speed);
    JobContext context(reporter, settings, WriterClaim::acquireWriter(reporter, id));
    if (JobEntry* job = context.job())
        JobRegistry::instance().claimWriter(*job, context.writer());
    const char* mode = blankMode(words);
    WriterStatus& slot = context.slot();
    const bool ejectOnDone = settings.ejectOnDone;
    JobProbes probes(context);
    try {
        WriterClaim::reserveWriter(context, true);
        probes.readATIP();
        context.readTOC();
        reporter.sendLine("HINT", "cdrecord started");
        DvdWriterJob job(context, nullptr);
        job.runCdrecordBlank(mode);
        slot.percent = 100;
        context.readTOC();
        if (ejectOnDone)
            probes.eject();
    } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        dropFailure([&] {
            if (!probes.noDisc(false) && ejectOnDone)
                probes.eject();
        });
        slot.state = WriterStatus::Free;
        throw owned.release();
    }
    Log::instance().log(3, "cdrecord success");
    JobRegistry::replySuccess(reporter, "cdrecord success");
    slot.state = WriterStatus::Free;
}
