// The watching thread of the verify program: progress once a second and the cancel file.
#pragma once

#include "helpers/verify/VerifyReporter.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// Started by the compare; the comparing thread adds to bytesDone and polls cancelled().
// The cancel file is "/tmp/Pyxcancel-" + getpid() (the server cannot signal a helper
// that runs as root). When it appears the monitor removes it and sets cancelled();
// if the comparing thread has not stopped 600 ms later (stuck in a slow read) the
// monitor writes "verify cancelled" and ends the process with `cancelStatus`.
class VerifyMonitor {
public:
    static constexpr int POLL_MS = 100;
    // A little under a second, so that a line comes at least once a second.
    static constexpr int PROGRESS_MS = 900;
    static constexpr int GRACE_MS = 600;

    VerifyMonitor(VerifyReporter& reporter, int cancelStatus);
    // Stops and joins the thread.
    ~VerifyMonitor();
    VerifyMonitor(const VerifyMonitor&) = delete;
    VerifyMonitor& operator=(const VerifyMonitor&) = delete;

    // Starts (or updates the total of) progress lines for a compare of `total` bytes,
    // VerifyReporter::UNKNOWN_TOTAL while it is not known; no progress before.
    void startProgress(uint64_t total);
    void addDone(uint64_t bytes) { done_ += bytes; }
    uint64_t done() const { return done_; }
    uint64_t total() const { return total_; }
    bool cancelled() const { return cancelled_; }
    // The comparing thread has seen the cancel and is ending by itself.
    void acknowledgeCancel() { acknowledged_ = true; }

    static std::string cancelFilePath();

private:
    void run();

    VerifyReporter& reporter_;
    int cancelStatus_;
    std::atomic<uint64_t> done_{0};
    std::atomic<uint64_t> total_{0};
    std::atomic<bool> progressOn_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> acknowledged_{false};
    std::atomic<bool> stop_{false};
    // Written to by the destructor so the thread wakes at once instead of at its next poll.
    int wakeRead_ = -1, wakeWrite_ = -1;
    std::thread thread_;
};
