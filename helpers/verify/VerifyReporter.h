// The output lines of the verify program: progress, "error:" lines and free text.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <string>

// Writes each line with a single write(2), so lines of the watching thread and of the
// comparing thread never mix. Safe to use from several threads.
class VerifyReporter {
public:
    // More "error:" lines than this end a compare (a ruined medium would print millions).
    static constexpr int MAX_ERRORS = 100;

    explicit VerifyReporter(int fd);
    ~VerifyReporter();
    VerifyReporter(const VerifyReporter&) = delete;
    VerifyReporter& operator=(const VerifyReporter&) = delete;

    // "error: " + text; counts the difference.
    void error(const std::string& text);
    // A free-text line.
    void line(const std::string& text);
    // A total not known yet (the tree is still being matched with the medium).
    static constexpr uint64_t UNKNOWN_TOTAL = UINT64_MAX;

    // "N MB, P%": megabytes (of 1024 KB) done and the percentage of total (100 when
    // total is 0, 0 when it is UNKNOWN_TOTAL).
    void progress(uint64_t bytesDone, uint64_t bytesTotal);
    int errors() const;
    // True once MAX_ERRORS differences have been reported.
    bool tooManyErrors() const { return errors() >= MAX_ERRORS; }

private:
    void write(const std::string& text);

    int fd_;
    // Guards errors_ and the order of the lines on fd_; a leaf lock.
    mutable pthread_mutex_t mutex_;
    int errors_ = 0;
};
