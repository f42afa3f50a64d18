// The order of the steps of a disc copy job, its records and its clean-up.
#include "jobs/CopyJob.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "jobs/BurnOptions.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobReporter.h"

#include <memory>

// Claims a source drive and then a target writer through the queues, and copies the master once
// for each copy asked for. An inner catch records the copy that failed; the outer one ejects
// discs, frees slots and leaves the queues, and both pass the same exception on. The variables
// source and target stay -1 until a drive is claimed, which tells the clean-up what there is to
// undo.
const char* const CopyJob::NeedsTwoDrives = "burnCopy needs two drives";

namespace {

// A clean-up step whose own failure must not hide the job's.
template<typename Step> void dropFailure(Step step)
{
    // Takes only Exception pointers, which it has to delete; anything else that step throws
    // travels on.
    try {
        step();
    } catch (Exception* e) {
        Log::instance().log(3, String::EMPTY + "copy clean-up: " + e->getMessage());
        delete e;
    }
}

} // namespace

bool CopyJob::twoDrivesPossible(
    const std::vector<bool>& canSource, const std::vector<bool>& canTarget)
{
    // With canSource {1,0} and canTarget {1,0} the one pair is drive 0 with itself, so the result
    // is false; with canTarget {1,1} drives 0 and 1 give true.
    for (size_t s = 0; s < canSource.size(); s++)
        for (size_t t = 0; canSource[s] && t < canTarget.size(); t++)
            if (canTarget[t] && s != t)
                return true;
    return false;
}

void CopyJob::run(JobReporter& session, CopySteps& steps, int connectionNo, const Setup& setup)
{
    if (!setup.twoDrives)
        throw new Exception("%s", NeedsTwoDrives);
    const BurnOptions& options = session.options();
    int source = -1, target = -1;
    try {
        steps.addToWriters(-connectionNo, String("CD"), 1);
        source = steps.acquireWriter(-connectionNo);
        steps.ejectSource(source);
        steps.addToWriters(connectionNo, options.medium, options.speed);
        target = steps.acquireWriter(connectionNo);
        steps.markStarted(target);
        std::unique_ptr<String> name(steps.typeName(source));
        session.sendLine("INFO", "Please insert the master CD into the drive No. %d (%s)!",
            source + 1, name->cText());
        steps.waitForMaster(source);
        for (int copy = 1; copy <= options.copies; copy++) {
            // Stands outside the inner try, so a failed wait for a medium leaves no usage record.
            steps.reserveWriter(target);
            try {
                if (options.blankTOC) {
                    session.sendLine("HINT", "blanking TOC");
                    steps.blankFast(target);
                }
                session.sendLine("HINT", "cdrecord started");
                steps.markReading(source);
                steps.copy(source, target, setup.cdrdao);
                // Only a data disc can be compared with its master.
                if (options.verify && (!setup.cdrdao || steps.firstTrackData(target)))
                    steps.verify(target);
            } catch (Exception* e) {
                // A failure to read the table of contents is dropped, so that the record and the
                // rethrow still happen.
                dropFailure([&] { steps.readTOC(target); });
                steps.recordCopy(target, e->getMessage().cText());
                throw;
            }
            steps.recordCopy(target, "OK");
            // The copy is already recorded as OK, so a tray that will not open must not turn it
            // into a failure.
            dropFailure([&] { steps.eject(target); });
            if (options.copies >= 2)
                Log::instance().log(3, String::EMPTY + "cdrecord success (copy " + copy + ")");
            else
                Log::instance().log(3, "cdrecord success");
        }
        steps.ejectSource(source);
    } catch (Exception*) {
        if (target >= 0) {
            dropFailure([&] {
                if (!steps.noDisc(target))
                    steps.eject(target);
            });
            steps.freeSlot(target);
        }
        if (source >= 0) {
            dropFailure([&] { steps.ejectSource(source); });
            // Also reached when the target queue was entered but no drive claimed, so the entry
            // must go even with target at -1.
            steps.remove(connectionNo);
            steps.freeSlot(source);
        }
        steps.remove(-connectionNo);
        throw;
    }
    JobRegistry::replySuccess(session, "cdrecord success");
    steps.freeSlot(target);
    steps.remove(connectionNo);
    steps.freeSlot(source);
    steps.remove(-connectionNo);
}
