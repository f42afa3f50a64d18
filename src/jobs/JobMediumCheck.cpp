// The medium check with user IDs for a job: the drive work of MediumCheck done by the
// job's probes and the DVD runs.
#include "jobs/JobMediumCheck.h"

#include "config/Config.h"
#include "drives/MediumCheck.h"
#include "jobs/DvdWrite.h"
#include "jobs/JobProbes.h"
#include "jobs/JobReporter.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"

#include <memory>

namespace {

// Does the drive work that MediumCheck asks for, while MediumCheck decides what is asked and when.
// The probes are built anew for each call and bound to writer_, so nothing is carried from one
// call to the next except through the writer's slot and the session.
class JobMediumProbe : public MediumProbe {
public:
    JobMediumProbe(JobReporter& session, int writer) : session_(session), writer_(writer) { }

    void readDvdMedium() override
    {
        // Each reading counts as a tool run of the connection and gets its own log file name.
        JobDriveReporter reporter(session_);
        std::unique_ptr<String> log(reporter.nextToolLogFile());
        DvdDrive drive{&WriterStatus::slot(writer_),
            WriterTable::instance().getEntry(writer_).blockDevice, log ? *log : String("")};
        DvdWrite::mediainfo(drive, session_.options().medium);
    }
    // No writer number is passed: the session reads the calling thread's writer, which is the same
    // as writer_ because isMediumOK takes it from ownSlotIndex.
    void readTOC() override { session_.readTOC(); }
    void readISOHeader() override { JobProbes(session_, writer_).readISOHeader(); }
    void eject() override { JobProbes(session_, writer_).eject(); }
    bool plainMediumCheck() override
    {
        return JobProbes(session_, writer_).isMediumOK(session_.options().rejectWithoutUserID);
    }
    // The text goes through "%s", so a percent sign in it is sent as it is and not taken as a
    // format.
    void hint(const char* text) override { session_.sendLine("HINT", "%s", text); }
    void sendNumbered(int code, const char* text, int logLevel) override
    {
        session_.sendNumbered(code, text, logLevel);
    }

private:
    JobReporter& session_;
    int writer_;
};

} // namespace

bool JobMediumCheck::isMediumOK(JobReporter& session)
{
    const Config& config = Config::instance();
    const BurnOptions& options = session.options();
    // The rules are filled from the options on each call, since answers that arrive while a job
    // waits can change medium, acceptKey and the reject choices. A check after such a wait then
    // uses the new values.
    MediumRules rules;
    rules.dvdSupport = config.getActiveBoolean("DVDSupport");
    rules.writeProtection = config.getActiveBoolean("writeProtection");
    rules.medium.assign(options.medium);
    rules.rejectEmptyCD = options.rejectEmptyCD;
    rules.rejectWithoutUserID = options.rejectWithoutUserID;
    rules.acceptKey.assign(options.acceptKey);
    // Must run on the thread that holds the writer, as the slot is found through the calling
    // thread.
    int writer = WriterStatus::ownSlotIndex();
    JobMediumProbe probe(session, writer);
    return MediumCheck::isMediumOK(probe, WriterStatus::slot(writer).disc, rules);
}
