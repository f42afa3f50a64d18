// The steps of a disc copy job on the writer queues and the drives.
#include "jobs/JobCopySteps.h"

#include "config/Config.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "jobs/DiscCopy.h"
#include "jobs/DvdWriterJob.h"
#include "jobs/JobProbes.h"
#include "jobs/JobReporter.h"
#include "jobs/UsageRecords.h"
#include "jobs/WriterClaim.h"
#include "queues/WriterQueues.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"

#include <memory>
#include <vector>

namespace {

WriterQueues& queues()
{
    std::shared_ptr<WriterQueues> current = WriterQueues::current();
    if (!current)
        throw new Exception("no writer queues");
    return *current;
}

} // namespace

void JobCopySteps::copyJob(JobReporter& session)
{
    WriterQueues& all = queues();
    const BurnOptions& options = session.options();
    int n = WriterTable::instance().getNumWriters();
    std::vector<bool> canSource(n), canTarget(n);
    for (int i = 0; i < n; i++) {
        // The source side is tested with the fixed values "CD" and 1, whatever the client chose;
        // only the target side depends on its medium and speed. With two writers of which only the
        // second suits the chosen medium, canSource can be {true, true} while canTarget is {false,
        // true}.
        canSource[i] = all.suits(i, String("CD"), 1);
        canTarget[i] = all.suits(i, options.medium, options.speed);
    }
    // One steps object serves the whole job, because copy leaves the source number in it for
    // verify.
    JobCopySteps steps(session);
    CopyJob::run(session, steps, session.requester().connectionNo,
        CopyJob::twoDrivesPossible(canSource, canTarget),
        Config::instance().getActiveBoolean("cdrdao"));
}

void JobCopySteps::addToWriters(int id, const String& medium, int speed)
{
    queues().addToWriters(id, medium, speed);
}

int JobCopySteps::acquireWriter(int id)
{
    return WriterClaim::acquireWriter(session_, id);
}

void JobCopySteps::remove(int id)
{
    // Goes past queues() so that a job cleaning up does not fail with "no writer queues"; without
    // queues there is no entry to take out. The shared pointer keeps the queues alive during the
    // call.
    if (std::shared_ptr<WriterQueues> current = WriterQueues::current())
        current->remove(id);
}

String* JobCopySteps::typeName(int drive)
{
    return new String(WriterTable::instance().getEntry(drive).typeName);
}

// The writer number is not passed on: the claim gets the session alone.
void JobCopySteps::reserveWriter(int)
{
    WriterClaim::reserveWriter(session_);
}

void JobCopySteps::blankFast(int)
{
    // No project is needed for blanking, hence the null. For DVD+RW and DVD-RW the mode "fast" is
    // not "all", so growisofs writes an empty file system instead of zeros over the whole medium.
    DvdWriterJob(session_, nullptr).runCdrecordBlank("fast");
}

void JobCopySteps::copy(int source, int target, bool cdrdao)
{
    // Kept for verify, which is not told the source. Until the first copy it is -1, which is no
    // writer, so verify must come after copy.
    source_ = source;
    WriterTable& table = WriterTable::instance();
    WriterEntry from = table.getEntry(source), to = table.getEntry(target);
    JobDriveReporter reporter(session_);
    std::unique_ptr<String> log(reporter.nextToolLogFile());
    // The order matters: first the target's slot and device argument, then the source's block
    // device and device argument.
    CopyDrives drives{&WriterStatus::slot(target), to.devArg, from.blockDevice, from.devArg,
        log ? *log : String("")};
    CopyPlan plan = DiscCopy::plan(session_.options(), WriterStatus::slot(target),
        Config::instance().getLaser(), cdrdao ? "cdrdaoArgs" : "cdrecordArgs");
    if (cdrdao)
        DiscCopy::cdrdaoCopy(session_, drives, plan);
    else
        DiscCopy::cdrecordCopy(session_, drives, plan);
}

bool JobCopySteps::firstTrackData(int target)
{
    // Only the value 1 counts as data; any other value gives false.
    return WriterStatus::slot(target).disc.firstTrackData == 1;
}

void JobCopySteps::verify(int)
{
    // The reference is the source drive itself, not an image file, so the source disc must still
    // be in it: ejectSource comes later.
    String reference = WriterTable::instance().getEntry(source_).blockDevice;
    WriterJob(session_, nullptr).verify(reference.cText());
}

void JobCopySteps::readTOC(int)
{
    session_.readTOC();
}

bool JobCopySteps::noDisc(int target)
{
    return JobProbes(session_, target).noDisc(false);
}

void JobCopySteps::eject(int target)
{
    JobProbes(session_, target).eject();
}

void JobCopySteps::ejectSource(int source)
{
    // The probes are made without a writer number and so stand for the calling thread's writer;
    // the drive to open is named by the argument.
    JobProbes(session_).ejectSource(source);
}

void JobCopySteps::markStarted(int target)
{
    // recordCopy reads this time back from the slot, so it has to be set before the copy is
    // recorded.
    WriterStatus::slot(target).startedAt = (int)Clock::current().now();
}

void JobCopySteps::markReading(int source)
{
    WriterStatus::slot(source).state = WriterStatus::Reading;
}

// Only the state changes; disc and startedAt stay in the slot.
void JobCopySteps::freeSlot(int drive)
{
    WriterStatus::slot(drive).state = WriterStatus::Free;
}

void JobCopySteps::recordCopy(int target, const char* status)
{
    WriterStatus& slot = WriterStatus::slot(target);
    CopyTimes times;
    times.startedAt = slot.startedAt;
    UsageRecords::instance().recordCopy(session_.requester(), slot.disc, times, "C", status);
}
