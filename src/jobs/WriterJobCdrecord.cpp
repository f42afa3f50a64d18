// One writer's share of a job: the cdrecord runs that write and blank a CD.
#include "jobs/WriterJob.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "jobs/JobContext.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobProbes.h"
#include "jobs/JobReporter.h"
#include "jobs/JobSettings.h"
#include "parsers/MkisofsOutput.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"
#include "tools/Cdrecord.h"
#include "tools/Process.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <string>

namespace {

// How long a streaming mkisofs may take to end after cdrecord has taken the whole image.
const int MkisofsEndSeconds = 30;

// "gracetime=" only when the item differs from its default (older cdrecords know no
// such option, and the default is theirs).
void addGracetime(Process& p, const JobSettings& settings)
{
    if (settings.gracetime != -1)
        p.addArg("gracetime=%d", settings.gracetime);
}

void addSpeed(Process& p, const JobSettings& settings, int speed)
{
    p.addArg("speed=%d", speed < 1 ? settings.defaultSpeed : speed);
}

bool startsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool messageIs(const Exception* e, const char* text)
{
    // Exceptions are told apart by their text alone, so rewording a message where it is thrown
    // changes what the handlers here do.
    return std::strcmp(e->getMessage().cText(), text) == 0;
}

// Reads the lines mkisofs has printed already, without waiting for more (a line it has
// not finished is left); open becomes false at the end of its output, and its last
// message of its own goes to last.
void takeWaitingLines(Process& mkisofs, bool& open, std::string& last)
{
    while (open) {
        struct pollfd fd = {mkisofs.getLineFd(), POLLIN, 0};
        if (!mkisofs.hasBufferedLine() && poll(&fd, 1, 0) <= 0)
            return;
        const char* line;
        try {
            line = mkisofs.readLine(1);
        } catch (Exception* e) {
            delete e;
            return;
        }
        if (!line) {
            open = false;
            return;
        }
        if (MkisofsOutput::isOwnMessage(line))
            last = line;
    }
}

} // namespace

void WriterJob::writeWithRestart()
{
    try {
        runCdrecord();
    } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        if (messageIs(e, "restartWithoutMulti")) {
            // With closeCD set, addCdrecordArgs leaves out -multi. The option stays set after this
            // run. The second run is outside the try block, so whatever it throws leaves as it is
            // and there is no third attempt.
            reporter_.options().closeCD = true;
            runCdrecord();
            return;
        }
        if (messageIs(e, "perhaps a DVD+RW"))
            throw new Exception("Invalid medium!");
        throw owned.release();
    }
}

void WriterJob::addCdrecordArgs(Process& cdrecord, Kind kind, bool onTheFly)
{
    const BurnOptions& options = reporter_.options();
    WriterStatus& status = slot();
    addConfigWords(cdrecord, settings_.cdrecordArgs);
    if (options.overburn)
        addConfigWords(cdrecord, settings_.overburnSupportArgs);
    if (settings_.useBurnFree && status.burnFree)
        cdrecord.addArg("driveropts=burnfree");
    if (options.laserOff || !settings_.laser)
        cdrecord.addArg("-dummy");
    addGracetime(cdrecord, settings_);
    if (!options.closeCD)
        cdrecord.addArg("-multi");
    addSpeed(cdrecord, settings_, options.speed);
    cdrecord.addArg("-v");
    if (kind == Data) {
        if (onTheFly) {
            // cdrecord must know the size before the stream starts, and wait for the
            // first bytes rather than start writing into an empty buffer.
            int sectors = status.disc.imageSectors;
            cdrecord.addArg("tsize=%ds", sectors);
            cdrecord.addArg("-waiti");
            if (sectors < MinStreamSectors)
                cdrecord.addArg("padsize=%ds", MinStreamSectors - sectors);
        }
        cdrecord.addArg("-data");
        if (onTheFly)
            cdrecord.addArg("-");
        else
            cdrecord.addPathArg(context_.entry().imageFile.cText());
        return;
    }
    if (firstTrack().find(".wav") != std::string::npos) {
        cdrecord.addArg("-pad");
        if (options.dao)
            cdrecord.addArg("-dao");
    } else {
        cdrecord.addArg("-data");
    }
    for (const std::string& track : tracks_->paths)
        cdrecord.addPathArg(track);
}

void WriterJob::raiseMkisofsPriority(int pid)
{
    struct sched_param param;
    std::memset(&param, 0, sizeof param);
    param.sched_priority = MkisofsPriority;
    if (sched_setscheduler(pid, SCHED_RR, &param) == 0)
        return;
    Process helper(settings_.setSchedulerPath.cText());
    helper.addArg("%d", pid);
    helper.addArg("RR");
    helper.addArg("%d", MkisofsPriority);
    if (helper.run() != 0)
        Log::instance().log(
            2, String::EMPTY + "Cannot set mkisofs scheduler to RR " + MkisofsPriority);
}

void WriterJob::runCdrecord()
{
    WriterStatus& status = slot();
    status.startedAt = (int)time(nullptr);
    status.fifo = 100;
    status.percent = 0;
    status.state = WriterStatus::Writing;
    context_.enter(JobState::Writing);
    Log::instance().log(3, "Server::run_cdrecord2");
    const Kind kind = tracks_ ? tracks_->kind : Data;
    firstTrack();
    const bool onTheFly = kind == Data && settings_.imageOnTheFly;
    const WriterEntry& entry = context_.entry();
    DiscInfo& disc = status.disc;

    Cdrecord cdrecord(settings_.cdrecord.cText(), entry.devArg.cText(), &disc);
    if (reporter_.options().overburn)
        cdrecord.setIgnoreMayNotFit(true);
    addCdrecordArgs(cdrecord, kind, onTheFly);

    std::unique_ptr<Process> mkisofs;
    if (onTheFly) {
        mkisofs.reset(new Process(settings_.mkisofs.cText()));
        configureMkisofs(*mkisofs);
        raiseMkisofsPriority(mkisofs->getPid());
        cdrecord.setInput(mkisofs->getOutputFd());
    }
    addToolLog(cdrecord);
    cdrecord.logCommandLine();
    cdrecord.start();

    bool mkisofsOpen = mkisofs != nullptr;
    std::string lastMkisofsLine;
    int ticks = 0;
    // Its descriptor wakes the wait below at a cancel (read no further: the loop looks
    // at the cancel itself, and lets a fixation finish).
    std::shared_ptr<CancelSignal> cancel = context_.cancelSignal();
    const int cancelFd = cancel ? cancel->fd() : -1;
    for (;;) {
        const bool fixating = status.state == WriterStatus::Fixating && status.percent < 100;
        // A cancel from another connection stops the writing (the disc is lost, as
        // asked), but never a fixation: that is let finish, and the job ends after it.
        if (status.state != WriterStatus::Fixating && context_.cancelRequested()) {
            if (mkisofs)
                mkisofs->terminate();
            cdrecord.terminate();
            context_.checkCancel();
        }
        const int wait = fixating ? 1 : silenceLimit(CdrecordSilenceSeconds);
        bool cdrecordReady = cdrecord.hasBufferedLine();
        if (!cdrecordReady) {
            struct pollfd fds[3];
            int count = 0;
            fds[count++] = {cdrecord.getLineFd(), POLLIN, 0};
            const bool watchMkisofs = mkisofsOpen && !fixating;
            if (watchMkisofs)
                fds[count++] = {mkisofs->getLineFd(), POLLIN, 0};
            const bool watchCancel = cancelFd >= 0 && status.state != WriterStatus::Fixating;
            if (watchCancel)
                fds[count++] = {cancelFd, POLLIN, 0};
            int n = poll(fds, count, wait * 1000);
            if (n < 0 && errno == EINTR)
                continue;
            if (watchCancel && fds[count - 1].revents != 0)
                continue; // the look at the top stops the run
            if (n == 0) {
                if (!fixating || ticks >= silenceLimit(FixationTicks))
                    throw new Exception("cdrecord timeout");
                ticks++;
                int estimate = cdrecord.output().fixationEstimate();
                if (estimate < 1)
                    estimate = DefaultFixationSeconds;
                int percent = ticks * 100 / estimate;
                if (percent > 100)
                    percent = 100;
                status.percent = percent;
                reporter_.sendLine("HINT", "%s %d", "percentDone", percent);
                if (percent < 100)
                    Log::instance().log(5, String::EMPTY + "Fixating percent = " + percent);
                continue;
            }
            if (watchMkisofs && fds[1].revents) {
                // mkisofs's lines go to the log as they are read; its last message of
                // its own is the reason when it fails.
                do {
                    const char* message = mkisofs->readLine(wait);
                    if (!message) {
                        mkisofsOpen = false;
                        break;
                    }
                    if (MkisofsOutput::isOwnMessage(message))
                        lastMkisofsLine = message;
                } while (mkisofs->hasBufferedLine());
            }
            cdrecordReady = fds[0].revents != 0;
        }
        if (!cdrecordReady)
            continue;
        const char* line;
        try {
            line = cdrecord.readLine(wait);
        } catch (Exception* e) {
            std::unique_ptr<Exception> owned(e);
            if (messageIs(e, "timeout"))
                throw new Exception("cdrecord timeout");
            throw owned.release();
        }
        if (!line)
            break;
        ticks = 0;
        reporter_.sendLine("CDRECORD", "%s", line);
        switch (cdrecord.output().lineKind()) {
        case CdrecordOutput::BlocksLine: {
            int overhead = disc.blocksFree == disc.blocksTotal
                ? CdrecordOutput::FirstSessionOverhead
                : CdrecordOutput::LaterSessionOverhead;
            int factor = disc.sectorSize / 512;
            reporter_.sendLine("HINT", "capacity %d %d %d", disc.blocksTotal * factor / 2,
                disc.blocksFree * factor / 2, (disc.blocksRemaining - overhead) * factor / 2);
            break;
        }
        case CdrecordOutput::ProgressLine: {
            int written = 0, total = 0;
            cdrecord.getProgress(&written, &total);
            reporter_.sendLine("HINT", "Track 01: %d of %d", written, total);
            status.percent = total == 0 ? 100 : written * 100 / total;
            status.fifo = cdrecord.output().fifo();
            break;
        }
        default:
            if (startsWith(line, "Fixating...")) {
                status.fifo = 100;
                status.percent = 0;
                status.state = WriterStatus::Fixating;
                context_.enter(JobState::Fixating);
                reporter_.sendLine("HINT", "fixating");
            } else if (startsWith(line, "Fixating time:")) {
                status.percent = 100;
                reporter_.sendLine("HINT", "%s %d", "percentDone", 100);
                Log::instance().log(5,
                    String::EMPTY + "Fixating speed = " + disc.writeSpeed +
                        (disc.erasable ? "RW" : "") +
                        (disc.blocksFree == disc.blocksTotal ? ", first session" : "") +
                        ", estimated = " + cdrecord.output().fixationEstimate());
            }
        }
    }
    int result = cdrecord.getResult();
    // mkisofs failed by itself: an exit status of its own, not a signal (the stop below,
    // or the broken pipe of a cdrecord that ended first).
    bool mkisofsFailed = false;
    if (mkisofs) {
        if (result != 0) {
            // cdrecord may have failed because mkisofs did (and ended its stream): take
            // the messages it has printed, without waiting for more, then stop it.
            takeWaitingLines(*mkisofs, mkisofsOpen, lastMkisofsLine);
            int status = mkisofs->terminate();
            mkisofsFailed = status > 0 && status < Process::SignalBase;
        } else {
            // It has handed over the whole image; what is left is its last messages.
            mkisofs->setDeadline(MkisofsEndSeconds);
            try {
                while (const char* message = mkisofs->readLine(0))
                    if (MkisofsOutput::isOwnMessage(message))
                        lastMkisofsLine = message;
            } catch (Exception* e) {
                delete e;
            }
            mkisofsFailed = mkisofs->getResult() != 0;
        }
    }
    // A stream cut short (a file vanished, a read error, a boot image missing) gives a
    // disc without the end of its image, however well cdrecord wrote what it got; and
    // cdrecord's own complaint about the short stream would hide the cause.
    if (mkisofsFailed) {
        hintMkisofsFailure(lastMkisofsLine);
        throw new Exception("can't make CD-image");
    }
    if (result != 0) {
        const String* error = cdrecord.errorText();
        throw new Exception(
            "%s", error && !error->isEmpty() ? error->cText() : "unknown cdrecord error");
    }
    if (disc.singleSession)
        reporter_.sendLine("HINT", "CD was closed");
}

void WriterJob::runCdrecordBlank(const char* mode)
{
    WriterStatus& status = slot();
    status.fifo = 100;
    status.percent = 0;
    status.state = WriterStatus::Blanking;
    context_.enter(JobState::Blanking);
    Log::instance().log(3, "Server::run_cdrecordBlank");
    DiscInfo& disc = status.disc;
    const WriterEntry& entry = context_.entry();
    Cdrecord cdrecord(settings_.cdrecord.cText(), entry.devArg.cText(), &disc);
    cdrecord.addArg("blank=%s", mode);
    addGracetime(cdrecord, settings_);
    addSpeed(cdrecord, settings_, reporter_.options().speed);
    cdrecord.addArg("-v");
    addToolLog(cdrecord);
    cdrecord.logCommandLine();
    std::shared_ptr<CancelSignal> cancel = context_.stopOnCancel(cdrecord);
    cdrecord.start();
    const time_t started = time(nullptr);
    for (;;) {
        if (context_.cancelRequested()) {
            cdrecord.terminate();
            context_.checkCancel();
        }
        const char* line;
        try {
            line = cdrecord.readLine(1);
        } catch (Exception* e) {
            std::unique_ptr<Exception> owned(e);
            if (!messageIs(e, "timeout"))
                throw owned.release();
            int speed = disc.writeSpeed < 1 ? 1 : disc.writeSpeed;
            int expected = std::strstr(mode, "fast") ? 240 / speed + 9
                : disc.blocksTotal >= 1              ? (disc.blocksTotal / 75) / speed + 9
                                                     : 4800;
            double percent = (double)(time(nullptr) - started) * 100 / (expected * 12 / 10);
            if (percent > 99)
                percent = 99;
            reporter_.sendLine("HINT", "%s %f", "percentDone", percent);
            status.percent = (int)std::lround(percent);
            continue;
        }
        if (!line)
            break;
        reporter_.sendLine("CDRECORD", "%s", line);
    }
    if (cdrecord.getResult() != 0) {
        const String* error = cdrecord.errorText();
        throw new Exception(
            "%s", error && !error->isEmpty() ? error->cText() : "unknown cdrecord error");
    }
    reporter_.sendLine("HINT", "%s %d", "percentDone", 100);
    status.percent = 100;
    disc.isBlank = 1;
}
