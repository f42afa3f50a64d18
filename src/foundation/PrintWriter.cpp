// Writes to a duplicated descriptor, waiting a bounded time for it to take data.
#include "foundation/PrintWriter.h"

#include "foundation/SystemHelpers.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace {
const char* const DebugCategory = "PrintWriter::write";
}

// Works on its own duplicate, so closing it in the destructor leaves the caller's descriptor open.
PrintWriter::PrintWriter(int fd, int timeoutSeconds) : fd_(dup(fd)), timeoutSeconds_(timeoutSeconds)
{
    if (fd_ < 0) {
        int error = errno;
        throw new Exception("PrintWriter::PrintWriter: dup %d %s", error, std::strerror(error));
    }
}

PrintWriter::~PrintWriter()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Loops until the bytes are taken, waiting for the descriptor before each attempt. The timeout
// bounds one wait and not the whole call, and the exception can come after part of the data has
// gone out.
void PrintWriter::write(const char* bytes, int offset, int length)
{
    const char* p = bytes + offset;
    int left = length;
    Log& log = Log::instance();
    while (left > 0) {
        // poll rather than select: the same wait, without the fd_set limit on descriptor numbers.
        struct pollfd w;
        w.fd = fd_;
        w.events = POLLOUT;
        int r = pollResumed(&w, static_cast<int64_t>(timeoutSeconds_) * 1000);
        if (r < 0) {
            int error = errno;
            if (log.debugEnabled(DebugCategory)) {
                log.debug(DebugCategory,
                    String::EMPTY + "select: errno = " + error + " <" + std::strerror(error) + ">");
            }
        } else if (r == 0) {
            throw new Exception("timeout");
        }
        ssize_t n;
        do {
            n = ::write(fd_, p, static_cast<size_t>(left));
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            int error = errno;
            // The descriptor cannot take data after all: go back to poll, with a new full wait,
            // rather than give up the rest.
            if (error == EAGAIN || error == EWOULDBLOCK) {
                continue;
            }
            if (log.debugEnabled(DebugCategory)) {
                log.debug(DebugCategory,
                    String::EMPTY + "write: errno = " + error + " <" + std::strerror(error) + ">");
            }
            return;
        }
        if (n == 0) {
            return;
        }
        // A write may take only part: of 100 bytes with 60 accepted, p moves on by 60 and 40 stay
        // left for the next round.
        p += n;
        left -= static_cast<int>(n);
    }
}

void PrintWriter::print(const char* text)
{
    if (!text) {
        text = "<null>";
    }
    write(text, 0, static_cast<int>(std::strlen(text)));
}

void PrintWriter::print(const String& text)
{
    write(text.cText(), 0, text.length());
}

void PrintWriter::print(const StringBuffer& text)
{
    int n = text.length();
    std::unique_ptr<char[]> bytes(new char[n + 1]);
    text.copyBytes(bytes.get());
    write(bytes.get(), 0, n);
}

int PrintWriter::release()
{
    // With fd_ at -1 the destructor skips its close. The writer must come from new and must not be
    // used after this call.
    int fd = fd_;
    fd_ = -1;
    delete this;
    return fd;
}
