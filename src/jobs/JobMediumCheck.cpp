// The medium check with user IDs for a job: the drive work of MediumCheck done by the
// job's probes and the DVD runs.
#include "jobs/JobMediumCheck.h"

#include "drives/MediumCheck.h"
#include "jobs/DvdWrite.h"
#include "jobs/JobContext.h"
#include "jobs/JobProbes.h"
#include "jobs/JobReporter.h"
#include "jobs/JobSettings.h"
#include "queues/WriterStatus.h"

#include <memory>

namespace {

// Gives MediumCheck its drive work by passing each call on to the job's context, its session or a
// JobProbes made for that one call. It holds references only, so the context must outlive it.
class JobMediumProbe : public MediumProbe {
public:
    explicit JobMediumProbe(JobContext& context) : context_(context), session_(context.reporter())
    {
    }

    void readDvdMedium() override
    {
        // Made only to get the next tool log's name, which takes one run from the session's count.
        JobDriveReporter reporter(session_, context_.settings());
        // The name comes as an owned pointer and is freed here; without one the drive gets an
        // empty log name.
        std::unique_ptr<String> log(reporter.nextToolLogFile());
        DvdDrive drive{&context_.slot(), context_.entry().blockDevice, log ? *log : String(""),
            &context_.settings(), context_.cancelSignal()};
        DvdWrite::mediainfo(drive, session_.options().medium);
    }
    void readTOC() override { context_.readTOC(); }
    void readISOHeader() override { JobProbes(context_).readISOHeader(); }
    void eject() override { JobProbes(context_).eject(); }
    bool plainMediumCheck() override
    {
        return JobProbes(context_).isMediumOK(session_.options().rejectWithoutUserID);
    }
    // The text goes through "%s", so a percent sign in it is not read as a format.
    void hint(const char* text) override { session_.sendLine("HINT", "%s", text); }
    void sendNumbered(int code, const char* text, int logLevel) override
    {
        session_.sendNumbered(context_.writer(), code, text, logLevel);
    }

private:
    JobContext& context_;
    JobReporter& session_;
};

} // namespace

bool JobMediumCheck::isMediumOK(JobContext& context)
{
    const JobSettings& settings = context.settings();
    const BurnOptions& options = context.reporter().options();
    // The rules join two sources: DVD support and write protection come from the job's settings,
    // the rest from the options chosen in the session.
    MediumRules rules;
    rules.dvdSupport = settings.dvdSupport;
    rules.writeProtection = settings.writeProtection;
    rules.medium.assign(options.medium);
    rules.rejectEmptyCD = options.rejectEmptyCD;
    rules.rejectWithoutUserID = options.rejectWithoutUserID;
    rules.acceptKey.assign(options.acceptKey);
    JobMediumProbe probe(context);
    return MediumCheck::isMediumOK(probe, context.slot().disc, rules);
}
