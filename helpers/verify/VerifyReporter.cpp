// The output lines of the verify program.
#include "helpers/verify/VerifyReporter.h"

#include <cerrno>
#include <unistd.h>

// Formats the text lines of a compare and puts them on one descriptor. Reported differences, free
// text and progress all end in write, which holds the mutex for the whole line, including the
// retries after a short write. The error count shares that lock.
VerifyReporter::VerifyReporter(int fd) : fd_(fd)
{
    pthread_mutex_init(&mutex_, nullptr);
}

VerifyReporter::~VerifyReporter()
{
    pthread_mutex_destroy(&mutex_);
}

void VerifyReporter::write(const std::string& text)
{
    std::string out = text + "\n";
    pthread_mutex_lock(&mutex_);
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the reader went away; nothing better to do with the line
        done += size_t(n);
    }
    pthread_mutex_unlock(&mutex_);
}

void VerifyReporter::error(const std::string& text)
{
    // The lock is given back before write takes it again: this mutex is not recursive, so holding
    // it across the call would deadlock.
    pthread_mutex_lock(&mutex_);
    ++errors_;
    pthread_mutex_unlock(&mutex_);
    write("error: " + text);
}

void VerifyReporter::line(const std::string& text)
{
    write(text);
}

void VerifyReporter::progress(uint64_t bytesDone, uint64_t bytesTotal)
{
    // With 3145728 of 6291456 bytes done the line reads "3 MB, 50%".
    uint64_t percent = bytesTotal == UNKNOWN_TOTAL ? 0
        : bytesTotal == 0                          ? 100
                                                   : bytesDone * 100 / bytesTotal;
    if (percent > 100)
        percent = 100;
    write(std::to_string(bytesDone >> 20) + " MB, " + std::to_string(percent) + "%");
}

int VerifyReporter::errors() const
{
    pthread_mutex_lock(&mutex_);
    int n = errors_;
    pthread_mutex_unlock(&mutex_);
    return n;
}
