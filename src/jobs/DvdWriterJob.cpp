// The DVD share of a writer job: format, growisofs write and DVD blanking.
#include "jobs/DvdWriterJob.h"

#include "jobs/DvdWrite.h"
#include "jobs/JobContext.h"
#include "jobs/JobProbes.h"
#include "jobs/JobReporter.h"
#include "jobs/JobSettings.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"
#include "tools/Process.h"

#include <memory>
#include <sys/stat.h>

namespace {

// Turns a job's burn options, settings and medium state into DvdWrite runs on the held writer.
// writeDvd formats first where that is asked for or the medium is a blank rewritable DVD, then
// fills a GrowisofsPlan and hands it over. runCdrecordBlank sends rewritable DVDs to growisofs and
// leaves other media to the base class. Both get their DvdDrive from drive(), which gathers slot,
// device, log file and cancel signal for one run.
bool isRewritableDvd(const String& type)
{
    return type.equals("DVD+RW") || type.equals("DVD-RW");
}

bool isFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

DvdDrive DvdWriterJob::drive()
{
    JobDriveReporter reporter(reporter_, settings_);
    std::unique_ptr<String> log(reporter.nextToolLogFile());
    // A null log name becomes the empty string, which DvdDrive takes as "no log".
    return DvdDrive{&slot(), context_.entry().blockDevice, log ? *log : String(""), &settings_,
        context_.cancelSignal()};
}

void DvdWriterJob::writeDvd()
{
    const BurnOptions& options = reporter_.options();
    WriterStatus& status = slot();
    std::unique_ptr<String> type(status.mediumType());
    context_.enter(JobState::Writing);
    if (options.format) {
        DvdDrive d = drive();
        DvdWrite::format(reporter_, d, true);
    } else if (status.disc.isBlank == 1 && isRewritableDvd(*type)) {
        DvdDrive d = drive();
        DvdWrite::format(reporter_, d, false);
    }
    bool data = tracks_->kind == Data;
    GrowisofsPlan plan;
    // A data project on a medium with isBlank 0, with neither blankTOC nor format set, gets "-M";
    // an image project gets "-Z".
    plan.append =
        DvdWrite::appendsSession(options.blankTOC, options.format, data, status.disc.isBlank);
    if (!data)
        plan.imagePath.assign(Process::pathArgument(firstTrack()).c_str());
    plan.tty = options.blankTOC || options.format;
    plan.dryRun = options.laserOff || !settings_.laser;
    plan.overburn = settings_.overburnSupport;
    plan.speed = options.speed;
    plan.dvdVideo = options.dvdVideo && data &&
        (isFolder(firstTrack() + "/VIDEO_TS") || isFolder(firstTrack() + "/video_ts"));
    if (data) {
        plan.workingDir.assign(firstTrack().c_str());
        // Capturing this is enough, since plan is a local that ends with this call.
        plan.startData = [this](Process& p) { configureMkisofs(p); };
    }
    // Built anew rather than shared with the format above, so that this run asks for its own tool
    // log file.
    DvdDrive d = drive();
    if (DvdWrite::growisofs(reporter_, d, plan))
        setReloadBeforeVerify(false);
}

void DvdWriterJob::runCdrecordBlank(const char* mode)
{
    const BurnOptions& options = reporter_.options();
    if (!isRewritableDvd(options.medium)) {
        WriterJob::runCdrecordBlank(mode);
        return;
    }
    context_.enter(JobState::Blanking);
    DvdDrive d = drive();
    DvdWrite::blank(reporter_, d, mode, options.laserOff || !settings_.laser, options.speed);
}
