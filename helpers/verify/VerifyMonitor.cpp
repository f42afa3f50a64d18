// The watching thread of the verify program.
#include "helpers/verify/VerifyMonitor.h"

#include <chrono>
#include <unistd.h>

VerifyMonitor::VerifyMonitor(VerifyReporter& reporter, int cancelStatus)
    : reporter_(reporter), cancelStatus_(cancelStatus) {
    thread_ = std::thread(&VerifyMonitor::run, this);
}

VerifyMonitor::~VerifyMonitor() {
    stop_ = true;
    thread_.join();
}

std::string VerifyMonitor::cancelFilePath() { return "/tmp/Pyxcancel-" + std::to_string(getpid()); }

void VerifyMonitor::startProgress(uint64_t total) {
    bool first = !progressOn_;
    total_ = total;
    progressOn_ = true;
    if (first || total != VerifyReporter::UNKNOWN_TOTAL)
        reporter_.progress(done_, total_);
}

void VerifyMonitor::run() {
    const std::string cancelFile = cancelFilePath();
    auto lastProgress = std::chrono::steady_clock::now();
    int sinceCancel = 0;
    while (!stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
        if (stop_)
            break;
        if (!cancelled_ && access(cancelFile.c_str(), F_OK) == 0) {
            unlink(cancelFile.c_str());
            cancelled_ = true;
        }
        if (cancelled_) {
            sinceCancel += POLL_MS;
            if (sinceCancel >= GRACE_MS && !acknowledged_) {
                reporter_.line("verify cancelled");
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
