// The steps of a disc copy job on the writer queues and the drives.
#include "jobs/JobCopySteps.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "jobs/CopyFailure.h"
#include "jobs/DiscCopy.h"
#include "jobs/DvdWriterJob.h"
#include "jobs/JobProbes.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobReporter.h"
#include "jobs/JobSettings.h"
#include "jobs/UsageRecords.h"
#include "jobs/WriterClaim.h"
#include "jobs/WriterHealth.h"
#include "queues/WriterQueues.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Carries out the steps of a disc copy by passing each one to the queues, claims, probes, copy
// tools and records. copyJob works out which drives can read and write, then lets CopyJob drive
// the steps. acquireWriter must have claimed the target before the steps that go through target(),
// as it builds the context they share. copy remembers its source for the later verify and
// recordCopy, and markStarted sets the start time that recordCopy reads back.
WriterQueues& queues()
{
    std::shared_ptr<WriterQueues> current = WriterQueues::current();
    if (!current)
        throw new Exception("no writer queues");
    return *current;
}

} // namespace

void JobCopySteps::copyJob(JobReporter& session, const JobSettings& settings)
{
    WriterQueues& all = queues();
    const BurnOptions& options = session.options();
    int n = WriterTable::instance().getNumWriters();
    std::vector<bool> canSource(n), canTarget(n);
    for (int i = 0; i < n; i++) {
        // A source has to suit a CD at speed 1, whatever is to be written; a target has to suit
        // the medium and speed asked for. One drive may qualify as both.
        canSource[i] = all.suits(i, String("CD"), 1);
        canTarget[i] = all.suits(i, options.medium, options.speed);
    }
    CopyJob::Setup setup;
    setup.twoDrives = CopyJob::twoDrivesPossible(canSource, canTarget);
    setup.cdrdao = settings.useCdrdao;
    JobCopySteps steps(session, settings);
    CopyJob::run(session, steps, session.requester().connectionNo, setup);
}

JobContext& JobCopySteps::target(int target)
{
    // Checks the drive as well as the claim: with drive 2 claimed, a step called for drive 1
    // throws instead of working on the wrong writer.
    if (!target_ || target_->writer() != target)
        throw new Exception("no writer %d", target);
    return *target_;
}

void JobCopySteps::addToWriters(int id, const String& medium, int speed)
{
    queues().addToWriters(id, medium, speed);
}

int JobCopySteps::acquireWriter(int id)
{
    int drive = WriterClaim::acquireWriter(session_, id);
    // A positive id is the target's claim and gets a context, which replaces an earlier one; for
    // other ids just the drive index is returned.
    if (id > 0) {
        target_.reset(new JobContext(session_, settings_, drive));
        if (JobEntry* job = target_->job())
            JobRegistry::instance().claimWriter(*job, drive);
    }
    return drive;
}

void JobCopySteps::remove(int id)
{
    // Unlike queues(), this does not throw when there are no queues, as there is then nothing to
    // remove the id from.
    if (std::shared_ptr<WriterQueues> current = WriterQueues::current())
        current->remove(id);
}

String* JobCopySteps::typeName(int drive)
{
    // The caller owns the returned string.
    return new String(WriterTable::instance().getEntry(drive).typeName);
}

void JobCopySteps::reserveWriter(int drive)
{
    WriterClaim::reserveWriter(target(drive));
}

void JobCopySteps::blankFast(int drive)
{
    // DvdWriterJob picks the tool by the medium asked for: growisofs for DVD+RW and DVD-RW, the CD
    // way for the rest.
    DvdWriterJob(target(drive), nullptr).runCdrecordBlank("fast");
}

void JobCopySteps::copy(int source, int target, bool cdrdao)
{
    // Set before anything here can throw, so that recordCopy can tell a reader's failure from a
    // writer's even when the copy fails early.
    source_ = source;
    JobContext& to = this->target(target);
    // A cancel that came in before this point ends the copy before the job enters Copying or a
    // tool is started.
    to.checkCancel();
    to.enter(JobState::Copying);
    if (JobEntry* job = to.job())
        JobRegistry::instance().copyStarted(*job, "C");
    WriterEntry from = WriterTable::instance().getEntry(source);
    JobDriveReporter reporter(session_, settings_);
    std::unique_ptr<String> log(reporter.nextToolLogFile());
    CopyDrives drives{&to.slot(), to.entry().devArg, from.blockDevice, from.devArg,
        log ? *log : String(""), &settings_, to.cancelSignal()};
    CopyPlan plan = DiscCopy::plan(session_.options(), to.slot(), settings_, cdrdao);
    try {
        if (cdrdao)
            DiscCopy::cdrdaoCopy(session_, drives, plan);
        else
            DiscCopy::cdrecordCopy(session_, drives, plan);
    } catch (Exception* e) {
        // A cancelled copy keeps its own message; probing the drives here could replace it with a
        // "not ready" one.
        if (to.cancelRequested())
            throw;
        // The tools blame the disc ("Cannot read source disk."); a drive that is not
        // ready is told by its number, the reader first.
        for (int drive : {source, target}) {
            if (!JobProbes(session_, settings_, drive).noDisc(false))
                continue;
            WriterEntry entry = WriterTable::instance().getEntry(drive);
            // Drive numbers in messages count from 1, so index 0 reads "(drive No. 1 (type) is not
            // ready)". recordCopy searches for this wording, so the two must change together.
            Exception* named = new Exception(String::EMPTY + e->getMessage() + " (drive No. " +
                (drive + 1) + " (" + entry.typeName + ") is not ready)");
            // The old message is already copied into named, so the old exception can be freed
            // before the new one takes its place.
            delete e;
            throw named;
        }
        throw;
    }
}

void JobCopySteps::waitForMaster(int source)
{
    WriterClaim::waitForMaster(*target_, source);
}

bool JobCopySteps::firstTrackData(int drive)
{
    return target(drive).slot().disc.firstTrackData == 1;
}

void JobCopySteps::verify(int drive)
{
    // The written disc is compared with the source drive of the last copy, so copy has to run
    // before verify.
    String reference = WriterTable::instance().getEntry(source_).blockDevice;
    WriterJob(target(drive), nullptr).verify(reference.cText());
}

void JobCopySteps::readTOC(int drive)
{
    target(drive).readTOC();
}

bool JobCopySteps::noDisc(int drive)
{
    return JobProbes(target(drive)).noDisc(false);
}

void JobCopySteps::eject(int drive)
{
    JobProbes(target(drive)).eject();
}

void JobCopySteps::ejectSource(int source)
{
    // The source has no context of its own, as target_ describes the writing drive, so the probes
    // are built from session, settings and index.
    JobProbes(session_, settings_, source).ejectSource(source);
}

void JobCopySteps::markStarted(int target)
{
    WriterStatus::slot(target).startedAt = (int)Clock::current().now();
}

void JobCopySteps::markReading(int source)
{
    WriterStatus::slot(source).state = WriterStatus::Reading;
}

void JobCopySteps::freeSlot(int drive)
{
    WriterStatus::slot(drive).state = WriterStatus::Free;
}

void JobCopySteps::recordCopy(int target, const char* status)
{
    JobContext& to = this->target(target);
    WriterStatus& slot = to.slot();
    CopyTimes times;
    times.startedAt = slot.startedAt;
    // A cancel turns a failure into "cancelled", but a copy that already ended "OK" stays written.
    // An "OK" with the laser off, by request or by settings, is recorded as a dummy run.
    if (to.cancelRequested() && std::string(status) != "OK")
        status = "cancelled";
    else if (std::string(status) == "OK" && (session_.options().laserOff || !settings_.laser))
        status = UsageRecords::DummyRun;
    JobEntry* job = to.job();
    UsageRecords::instance().recordCopy(
        settings_.records, session_.requester(), slot.disc, times, "C", status, [&] {
            if (!job)
                return;
            bool written = UsageRecords::succeeded(status);
            CopyAttempt attempt;
            // copiesRecorded_ is raised after this record is made, so the first copy gets number 0
            // + 1 = 1.
            attempt.copy = copiesRecorded_ + 1;
            attempt.writer = target;
            attempt.result = CopyAttempt::resultOf(written, std::string(status) == "cancelled");
            if (!written)
                attempt.reason = status;
            JobRegistry::instance().copyEnded(*job, attempt);
        });
    UsageRecords::countCopy(slot, status);
    copiesRecorded_++;
    if (UsageRecords::succeeded(status)) {
        WriterHealth::instance().copyWritten(to);
        return;
    }
    // A master that cannot be read, or a reader that is not ready, is no fault of the
    // writer.
    std::string source = "drive No. " + std::to_string(source_ + 1) + " ";
    // The failure counts against the writer when it is classed as the writer's and its text names
    // neither source, master nor the reading drive.
    if (CopyFailure::classify(status, to.cancelRequested()).isWriters() &&
        !std::strstr(status, "source") && !std::strstr(status, "master") &&
        !std::strstr(status, source.c_str()))
        WriterHealth::instance().copyFailed(to, status);
}
