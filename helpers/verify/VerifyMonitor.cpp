// The watching thread of the verify program.
#include "helpers/verify/VerifyMonitor.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// Runs a thread beside the compare that prints progress and watches for the cancel file. The
// working thread supplies the counts, polls cancelled() and answers with acknowledgeCancel; if no
// answer comes within the grace period, this thread ends the process itself. The destructor wakes
// and joins the thread, so the reporter must outlive the monitor.
VerifyMonitor::VerifyMonitor(VerifyReporter& reporter, int cancelStatus)
    : reporter_(reporter), cancelStatus_(cancelStatus)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
    // Started last, because run uses the pipe at once.
    thread_ = std::thread(&VerifyMonitor::run, this);
}

VerifyMonitor::~VerifyMonitor()
{
    // Set before the write, so the woken thread sees it and leaves its loop.
    stop_ = true;
    if (wakeWrite_ >= 0 && write(wakeWrite_, "x", 1) < 0) {
        // the thread then ends at its next poll
    }
    thread_.join();
    if (wakeRead_ >= 0) {
        close(wakeRead_);
        close(wakeWrite_);
    }
}

std::string VerifyMonitor::cancelFilePath()
{
    return "/tmp/Pyxcancel-" + std::to_string(getpid());
}

void VerifyMonitor::startProgress(uint64_t total)
{
    bool first = !progressOn_;
    total_ = total;
    progressOn_ = true;
    // A later call with an unknown total prints nothing; a known total is shown at once.
    if (first || total != VerifyReporter::UNKNOWN_TOTAL)
        reporter_.progress(done_, total_);
}

void VerifyMonitor::run()
{
    const std::string cancelFile = cancelFilePath();
    auto lastProgress = std::chrono::steady_clock::now();
    int sinceCancel = 0;
    while (!stop_) {
        if (wakeRead_ >= 0) {
            struct pollfd wake = {wakeRead_, POLLIN, 0};
            poll(&wake, 1, POLL_MS);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
        }
        if (stop_)
            break;
        if (!cancelled_ && access(cancelFile.c_str(), F_OK) == 0) {
            unlink(cancelFile.c_str());
            cancelled_ = true;
        }
        if (cancelled_) {
            // Counts rounds, not clock time, and includes the round that found the file.
            sinceCancel += POLL_MS;
            if (sinceCancel >= GRACE_MS && !acknowledged_) {
                reporter_.line("verify cancelled");
                // _exit runs no destructors, which could wait for a thread stuck in a read.
                _exit(cancelStatus_);
            }
            continue;
        }
        auto now = std::chrono::steady_clock::now();
        if (progressOn_ && now - lastProgress >= std::chrono::milliseconds(PROGRESS_MS)) {
            lastProgress = now;
            reporter_.progress(done_, total_);
        }
    }
}
