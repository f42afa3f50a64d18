// One writer's share of a job: comparing the written medium with the project through the
// verify program.
#include "jobs/WriterJob.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "jobs/JobContext.h"
#include "jobs/JobProbes.h"
#include "jobs/JobReporter.h"
#include "jobs/JobSettings.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"
#include "tools/Process.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

void WriterJob::verify(const char* reference)
{
    Log::instance().log(3, "Server::verify()");
    if (reporter_.options().laserOff || !settings_.laser)
        return;
    // Audio tracks cannot be compared; an image is compared whatever its file is called.
    if (tracks_ && tracks_->kind == Audio)
        return;
    context_.checkCancel();
    WriterStatus& status = slot();
    status.percent = 0;
    status.state = WriterStatus::Verifying;
    context_.enter(JobState::Verifying);
    reporter_.sendLine("HINT", "verifying");
    if (reloadBeforeVerify_) {
        // The drive then reads the medium afresh, not what it kept of the writing.
        JobProbes probes(context_);
        probes.eject();
        probes.load();
    } else {
        reloadBeforeVerify_ = true;
    }

    const WriterEntry& entry = context_.entry();
    Process verifier(settings_.verify.cText());
    int speed = settings_.cdReadSpeed[writerIndex()];
    if (speed > 0)
        verifier.addArg("maxSpeed=%d", speed);
    // A track is a path in the spool; the reference of a copy is a device of the
    // configuration.
    if (tracks_ && !tracks_->paths.empty())
        verifier.addPathArg(firstTrack());
    else
        verifier.addArg("%s", reference ? reference : "");
    verifier.addArg("%s", entry.blockDevice.cText());
    addToolLog(verifier);
    verifier.logCommandLine();
    std::shared_ptr<CancelSignal> cancel = context_.stopOnCancel(verifier);
    verifier.start();

    const DiscInfo& disc = status.disc;
    int capacity = disc.blocksRemaining < disc.blocksFree
        ? ((disc.sectorSize / 512) * (disc.blocksFree - disc.blocksRemaining)) / 2
        : 0;
    if (capacity < 1)
        capacity = 102400;
    int errors = 0;
    bool cancelled = false;
    std::string last;
    for (;;) {
        const char* line;
        try {
            line = verifier.readLine(silenceLimit(VerifyLineSeconds));
        } catch (Exception* e) {
            std::unique_ptr<Exception> owned(e);
            if (std::strcmp(e->getMessage().cText(), "timeout") != 0)
                throw owned.release();
            // A verify that hangs would hold the writer for ever, and no cancel reaches it.
            verifier.terminate();
            throw new Exception("verify timeout");
        }
        if (!line)
            break;
        if (*line)
            reporter_.sendLine("Pyxverify", "%s", line);
        int megabytes, other;
        if (std::sscanf(line, "%d MB, %d", &megabytes, &other) == 2) {
            int percent = (int)((long long)megabytes * 102400 / capacity);
            reporter_.sendLine("HINT", "%s %d", "percentDone", percent);
            status.percent = percent;
        } else {
            if (std::strncmp(line, "error:", 6) == 0) {
                errors++;
                if (Log::instance().getLogLevel() < 5)
                    Log::instance().log(2, line);
            }
            last = line;
        }
        if (!cancelled && (reporter_.isCommandCancelled() || context_.cancelRequested())) {
            Log::instance().log(5, "cancelling Pyxverify...");
            verifier.cancel();
            cancelled = true;
        }
    }
    int result = verifier.getResult();
    context_.checkCancel();
    if (errors > 0 && tracks_ && tracks_->kind == Data)
        throw new Exception("%d verify errors", errors);
    if (!cancelled && result != 0)
        throw new Exception("%s", last.empty() ? "verify failed" : last.c_str());
}
