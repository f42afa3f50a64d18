// The DVD runs: dvd+rw-mediainfo, dvd+rw-format and growisofs.
#include "jobs/DvdWrite.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "jobs/CopyFailure.h"
#include "jobs/JobContext.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobReporter.h"
#include "jobs/JobSettings.h"
#include "parsers/DvdFormatOutput.h"
#include "parsers/GrowisofsOutput.h"
#include "parsers/MediainfoOutput.h"
#include "parsers/MkisofsOutput.h"
#include "queues/WriterStatus.h"
#include "tools/Process.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

// Runs the DVD tools as child processes and turns their lines into slot updates, client hints and
// exceptions. growisofs() and blank() build different command lines, then share readGrowisofs(),
// which reads until the output ends and judges the exit status; mediainfo() and format() have
// loops of their own and merely log a bad status. Both growisofs runs go through env, so that
// MKISOFS and, outside a simulation, PATH lead to the configured mkisofs. Two private folders
// shared by the whole process hold the links for that PATH and serve as the empty input of a
// blanking run.
const char* const Env = "/usr/bin/env";
// How growisofs ends when its image stream fails.
const char* const WriteFailed = ":-( write failed";

int roundedPercent(double percent)
{
    return percent <= 0 ? 0 : percent >= 100 ? 100 : (int)std::lround(percent);
}

void startSlot(WriterStatus& slot, int state)
{
    // No line read in these runs brings a buffer figure, so this value stands for the whole run.
    slot.fifo = 100;
    slot.percent = 0;
    slot.state = state;
    slot.startedAt = (int)Clock::current().now();
}

// Reads the next line; a silence of seconds becomes new Exception timeoutMessage.
const char* nextLine(Process& tool, int seconds, const char* timeoutMessage)
{
    try {
        return tool.readLine(seconds);
    } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        // A failure other than the silence goes on as the same object, so its text and type are
        // kept for whoever sorts the failures.
        if (!e->getMessage().equals("timeout"))
            throw owned.release();
        // The caller's text names the run that fell silent, which a bare "timeout" would not tell.
        // The old exception is deleted by owned.
        throw new Exception("%s", timeoutMessage);
    }
}

// A cancel of the job stops tool at once (see DvdDrive::cancel).
void stopOnCancel(Process& tool, const DvdDrive& drive)
{
    if (drive.cancel)
        tool.stopOn(drive.cancel->fd(), JobContext::CancelledByRequest);
}

void startTool(Process& tool, const DvdDrive& drive, const char* workingDir = nullptr)
{
    // The cancel signal and the output copy are set up before start(); growisofs() does these two
    // steps itself when a startData callback does the starting.
    stopOnCancel(tool, drive);
    if (!drive.toolLogFile.isEmpty())
        tool.setOutputCopy(drive.toolLogFile.cText());
    tool.logCommandLine();
    tool.start(workingDir);
}

// A private folder of the server's own (mode 0700, made once per process), created
// with mkdtemp so that no other user of /tmp can put files or links there.
class PrivateFolder {
public:
    explicit PrivateFolder(const char* pattern) : pattern_(pattern) { }
    // At the end of the process: the folder goes with the links in it.
    ~PrivateFolder()
    {
        // Nothing was made when path() was not called or failed, so there is nothing to remove.
        if (path_.empty())
            return;
        // rmdir takes only an empty folder, so the links have to go first. In the blanking folder
        // these names do not exist and unlink just fails.
        for (const char* name : {"genisoimage", "mkisofs"})
            unlink((path_ + "/" + name).c_str());
        rmdir(path_.c_str());
    }
    // The folder's path; throws new Exception when it cannot be made.
    std::string path()
    {
        // Several threads may ask at once; the lock lets one of them make the folder and gives the
        // others the same path.
        pthread_mutex_lock(&lock_);
        if (path_.empty()) {
            std::string name = pattern_;
            // mkdtemp overwrites the X characters in place, hence the copy of the pattern. On
            // failure path_ stays empty, so the next call tries again.
            if (mkdtemp(&name[0]) != nullptr)
                path_ = name;
        }
        // The path is copied under the lock and the exception thrown after the unlock, so a folder
        // that cannot be made does not leave the mutex locked.
        std::string result = path_;
        pthread_mutex_unlock(&lock_);
        if (result.empty())
            throw new Exception("cannot create folder %s", pattern_);
        return result;
    }

private:
    // Not copied, so the text must outlive the object; both patterns below are string literals.
    const char* pattern_;
    std::string path_;
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER; // guards path_; taken alone
};

// These objects exist from program start, but a folder appears in /tmp only with the first call of
// its path().
PrivateFolder blankFolder("/tmp/Pyxserver-blank-XXXXXX");
PrivateFolder mkisofsFolder("/tmp/Pyxserver-mkisofs-XXXXXX");

// The folder that puts the configured mkisofs first in growisofs's PATH. The links are
// replaced by rename, so a run that starts meanwhile sees the old or the new one.
std::string mkisofsPathFolder(const String& mkisofs)
{
    std::string folder = mkisofsFolder.path();
    // Both names link to the one configured program, so a search of PATH for either finds it.
    for (const char* name : {"genisoimage", "mkisofs"}) {
        std::string link = folder + "/" + name;
        char current[4096];
        // readlink adds no terminating null, so n gives the length. It is -1 when there is no link
        // yet, and the link is then made.
        ssize_t n = readlink(link.c_str(), current, sizeof current);
        // A link that already names the configured program is left alone, so replacing is needed
        // just on the first run and after the setting has changed.
        if (n >= 0 && std::string(current, n) == mkisofs.cText())
            continue;
        std::string fresh = link + ".new";
        // symlink refuses a name that exists, so a leftover of an attempt that broke off has to go
        // first.
        unlink(fresh.c_str());
        if (symlink(mkisofs.cText(), fresh.c_str()) != 0 ||
            rename(fresh.c_str(), link.c_str()) != 0)
            throw new Exception("cannot link %s to %s", link.c_str(), mkisofs.cText());
    }
    return folder;
}

// growisofs behind /usr/bin/env with its own MKISOFS and PATH (see the header).
Process* newGrowisofs(const JobSettings& settings)
{
    const String& mkisofs = settings.mkisofs;
    Process* tool = new Process(Env);
    // env reads NAME=value words up to the first other word, which is the program to run. Both
    // settings must therefore come before growisofs, and what the callers add later becomes
    // growisofs's own arguments.
    tool->addArg("MKISOFS=%s", mkisofs.cText());
    if (!settings.simulation) {
        // The rest of PATH is kept behind the folder; the fixed list serves when the server itself
        // has no PATH.
        const char* path = getenv("PATH");
        std::string folder = mkisofsPathFolder(mkisofs);
        tool->addArg("PATH=%s:%s", folder.c_str(), path ? path : "/usr/bin:/bin");
    }
    tool->addArg("%s", settings.growisofs.cText());
    return tool;
}

} // namespace

// Only the value 1 counts as blank, so a data project on a disc with any other isBlank value is
// appended. Blanking or formatting first rules it out, since the disc is then written from its
// start.
bool DvdWrite::appendsSession(bool blankTOC, bool format, bool dataProject, int isBlank)
{
    return !blankTOC && !format && dataProject && isBlank != 1;
}

std::vector<std::string> DvdWrite::growisofsArguments(
    const GrowisofsPlan& plan, const String& blockDevice)
{
    std::vector<std::string> args;
    // "-Z" writes a new first session, "-M" adds one to those already on the disc.
    args.push_back(plan.append ? "-M" : "-Z");
    std::string device = blockDevice.cText();
    // An image is joined to the device in one word, as in "/dev/sr0=/tmp/a.iso"; without an image
    // the device stands alone and the data comes from mkisofs.
    args.push_back(plan.imagePath.isEmpty() ? device : device + "=" + plan.imagePath.cText());
    args.push_back(plan.tty ? "-use-the-force-luke=notray,tty" : "-use-the-force-luke=notray");
    if (plan.dryRun)
        args.push_back("-dry-run");
    if (plan.overburn)
        args.push_back("-overburn");
    if (plan.speed > 0)
        args.push_back("-speed=" + std::to_string(plan.speed));
    if (plan.dvdVideo)
        args.push_back("-dvd-video");
    // These go last, as growisofs hands them on to mkisofs. An image needs none, and a startData
    // callback gets the tool without them.
    if (plan.imagePath.isEmpty() && !plan.startData)
        args.insert(args.end(), plan.mkisofsArgs.begin(), plan.mkisofsArgs.end());
    return args;
}

void DvdWrite::mediainfo(DvdDrive& drive, const String& medium)
{
    WriterStatus& slot = *drive.slot;
    // In a simulation the caller's medium goes into the slot first, so that the copy below starts
    // from it.
    if (drive.settings->simulation && !medium.isEmpty())
        slot.setMediumType(medium);
    Log::instance().log(3, "ServerPro::run_DVDplusRW_mediainfo");
    // Other threads read the slot's medium type, so the lines go to a copy first.
    DiscInfo seen;
    // The copy begins with the slot's present values, so whatever the output does not mention
    // stays as it was.
    std::unique_ptr<String> type(slot.mediumType());
    seen.mediumType.assign(*type);
    seen.isBlank = slot.disc.isBlank;
    Process tool(drive.settings->mediainfo.cText());
    tool.addArg("%s", drive.blockDevice.cText());
    startTool(tool, drive);
    while (const char* line = nextLine(tool, LineSeconds, "run_DVDplusRW_mediainfo timeout"))
        MediainfoOutput::parse(std::string_view(line, tool.lineLength()), seen);
    // A bad status is logged and not thrown; what the lines told is still stored below.
    int status = tool.getResult();
    if (status != 0)
        Log::instance().log(1, String::EMPTY + "result of dvd+rw-mediainfo = " + status);
    // Reached only after the last line, so a timeout leaves the slot with the values it had when
    // the tool started.
    slot.setMediumType(seen.mediumType);
    slot.disc.isBlank = seen.isBlank;
}

void DvdWrite::format(JobReporter& session, DvdDrive& drive, bool force)
{
    startSlot(*drive.slot, WriterStatus::Writing);
    session.sendLine("HINT", "dvd-format started");
    Log::instance().log(3, "ServerPro::run_DVDplusRW_format");
    Process tool(drive.settings->format.cText());
    if (force)
        tool.addArg("-force");
    tool.addArg("%s", drive.blockDevice.cText());
    startTool(tool, drive);
    while (const char* line = nextLine(tool, LineSeconds, "run_DVDplusRW_format timeout")) {
        std::string_view text(line, tool.lineLength());
        session.sendLine("MKISOFS", "%s", line);
        double percent;
        // The client gets the figure with its decimals, the slot a whole number: 45.6 is sent as
        // 45.600000 and kept as 46.
        if (DvdFormatOutput::parseProgress(text, &percent)) {
            session.sendLine("HINT", "%s %f", "percentDone", percent);
            drive.slot->percent = roundedPercent(percent);
        }
    }
    // As in mediainfo(), a bad status goes to the log and the method returns normally, while a
    // silence throws.
    int status = tool.getResult();
    if (status != 0)
        Log::instance().log(1, String::EMPTY + "result of dvd+rw-format = " + status);
}

bool DvdWrite::growisofs(JobReporter& session, DvdDrive& drive, const GrowisofsPlan& plan)
{
    WriterStatus& slot = *drive.slot;
    startSlot(slot, WriterStatus::Writing);
    // Nothing is written until growisofs tells its first figure.
    slot.disc.blocksTotal = slot.disc.blocksFree = slot.disc.blocksRemaining =
        GrowisofsOutput::DvdBlocks;
    session.sendLine("HINT", "growisofs started");
    const String& track = plan.imagePath.isEmpty() ? plan.workingDir : plan.imagePath;
    Log::instance().log(3, String::EMPTY + "ServerPro::growisofs " + track);
    std::unique_ptr<Process> tool(newGrowisofs(*drive.settings));
    for (const std::string& arg : growisofsArguments(plan, drive.blockDevice))
        tool->addArg("%s", arg.c_str());
    bool data = plan.imagePath.isEmpty();
    // The callback has to start the tool itself; it gets it with the arguments, the cancel signal
    // and the output copy already set.
    if (data && plan.startData) {
        stopOnCancel(*tool, drive);
        if (!drive.toolLogFile.isEmpty())
            tool->setOutputCopy(drive.toolLogFile.cText());
        plan.startData(*tool);
    } else {
        startTool(*tool, drive, data ? plan.workingDir.cText() : nullptr);
    }
    return readGrowisofs(session, drive, *tool, false);
}

void DvdWrite::blank(
    JobReporter& session, DvdDrive& drive, const char* mode, bool dryRun, int speed)
{
    WriterStatus& slot = *drive.slot;
    startSlot(slot, WriterStatus::Blanking);
    slot.disc.blocksTotal = slot.disc.blocksFree = slot.disc.blocksRemaining =
        GrowisofsOutput::DvdBlocks;
    session.sendLine("HINT", "growisofs started");
    Log::instance().log(3, String::EMPTY + "DVDplusRW::run_cdrecordBlank " + mode);
    std::unique_ptr<Process> tool(newGrowisofs(*drive.settings));
    tool->addArg("-Z");
    // Mode "all" writes zeros over the whole disc. Any other mode writes a small new first session
    // made from the empty folder, which is quick but leaves the rest of the disc as it was.
    if (std::string(mode) == "all") {
        tool->addArg("%s=/dev/zero", drive.blockDevice.cText());
    } else {
        tool->addArg("%s", drive.blockDevice.cText());
        tool->addArg("%s", blankFolder.path().c_str());
    }
    tool->addArg("-use-the-force-luke");
    if (dryRun)
        tool->addArg("-dry-run");
    if (speed > 0)
        tool->addArg("-speed=%d", speed);
    startTool(*tool, drive);
    readGrowisofs(session, drive, *tool, true);
}

bool DvdWrite::readGrowisofs(JobReporter& session, DvdDrive& drive, Process& tool, bool blanking)
{
    WriterStatus& slot = *drive.slot;
    DiscInfo& disc = slot.disc;
    // The parser is given the slot's own DiscInfo, from which the capacity figures after the loop
    // are read.
    GrowisofsOutput out(&disc, drive.blockDevice);
    Log& log = Log::instance();
    std::string mkisofsMessage; // the last one of the mkisofs that growisofs runs
    // The permitted silence is asked for anew before each line, so it can follow what the parser
    // has seen so far.
    while (const char* line = nextLine(tool, out.lineSeconds(), "growisofs timeout")) {
        session.sendLine("MKISOFS", "%s", line);
        std::string_view text(line, tool.lineLength());
        if (MkisofsOutput::isOwnMessage(text))
            mkisofsMessage.assign(text);
        GrowisofsOutput::LineKind kind = out.parse(text);
        // A failure line ends the run at once, before the exit status is asked for, so its own
        // text is what the caller gets.
        if (kind == GrowisofsOutput::FailLine)
            throw new Exception("%s", out.failure().cText());
        // While blanking, the slot stays in the state Blanking, and the client gets just the
        // progress hints besides the raw lines.
        if (blanking && kind != GrowisofsOutput::ByteProgress)
            continue;
        switch (kind) {
        case GrowisofsOutput::Fixating:
            // The fixation is let finish, whatever is asked meanwhile.
            tool.stopOn(-1, nullptr);
            slot.percent = 0;
            slot.state = WriterStatus::Fixating;
            session.sendLine("HINT", "fixating");
            break;
        case GrowisofsOutput::SessionOffset:
            log.log(4, String::EMPTY + out.mbInUse() + " MB already in use");
            break;
        case GrowisofsOutput::ExtentsWritten:
            // The client is told 100 here, while slot.percent keeps its last figure.
            session.sendLine("HINT", "%s 100", "percentDone");
            log.log(4, String::EMPTY + "mkisofs extentsWritten = " + disc.imageKB / 1024 + " MB");
            break;
        case GrowisofsOutput::KBytes:
            session.sendLine("HINT", "KByte %lld", out.kbytes());
            break;
        case GrowisofsOutput::ByteProgress:
        case GrowisofsOutput::Percent:
            session.sendLine("HINT", "%s %f", "percentDone", out.percent());
            slot.percent = roundedPercent(out.percent());
            break;
        default:
            break;
        }
    }
    if (!blanking) {
        // A DVD block holds 2 KB, so twice the count is kilobytes: 1000 blocks are sent as 2000.
        // The factor 2LL makes the product 64 bits wide, as "%lld" needs.
        session.sendLine("HINT", "capacity %lld %lld %lld", 2LL * disc.blocksTotal,
            2LL * disc.blocksFree, 2LL * disc.blocksRemaining);
        log.log(4,
            String::EMPTY + "blocks0 = " + disc.blocksTotal + ", blocks1 = " + disc.blocksFree +
                ", blocks2 = " + disc.blocksRemaining);
    }
    int status = tool.getResult();
    // The parser judges the status; a null result means that the run counts as good.
    std::unique_ptr<String> failure(out.exitFailure(status));
    if (failure) {
        log.log(1, String::EMPTY + "result of growisofs = " + status);
        // A stream from mkisofs that broke off ends growisofs with a plain write
        // failure (growisofs 7.1 prints nothing else then); what mkisofs said last is
        // the reason. A failure of the medium shows as a SCSI error line first, which
        // has ended the run above.
        if (!mkisofsMessage.empty() && failure->startsWith(WriteFailed)) {
            // The exception carries growisofs's text alone, so this hint is what points the client
            // to the reason among the many raw lines.
            session.sendLine("HINT", "mkisofs: %s", mkisofsMessage.c_str());
            // Thrown as a plain Exception, this text would count against the writer, and the copy
            // might be tried again in another one that fails the same way.
            throw new ProjectFailure(failure->cText());
        }
        // Here the text alone decides how CopyFailure::classify() sorts the failure.
        throw new Exception("%s", failure->cText());
    }
    // growisofs() hands this value on to its caller, blank() drops it.
    return out.trayReloaded();
}
