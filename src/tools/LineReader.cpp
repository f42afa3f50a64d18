// Line splitting of a child's output.
#include "tools/LineReader.h"

#include "foundation/Exception.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

LineReader::LineReader(int fd) : fd_(fd)
{
    line_[0] = 0;
}

bool LineReader::waitForData(int timeoutSeconds)
{
    // poll, not select: the server may hold more than FD_SETSIZE descriptors.
    struct pollfd p[2];
    p[0].fd = fd_;
    p[0].events = POLLIN;
    p[1].fd = stopFd_;
    p[1].events = POLLIN;
    int count = stopFd_ >= 0 ? 2 : 1;
    long long left = timeoutSeconds > 0 ? (long long)timeoutSeconds * 1000 : -1;
    for (;;) {
        p[0].revents = p[1].revents = 0;
        int n = poll(p, count, (int)left);
        if (n > 0) {
            if (count == 2 && p[1].revents != 0) {
                stopped_ = true;
                return false;
            }
            return true;
        }
        if (n == 0)
            return false;
        if (errno != EINTR)
            return true; // the read reports the failure as the end
    }
}

static int findEnd(const char* bytes, int n)
{
    for (int i = 0; i < n; i++)
        if (bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == '\b')
            return i;
    return -1;
}

bool LineReader::hasLine() const
{
    int from = skipNewline_ && fill_ > 0 && input_[0] == '\n' ? 1 : 0;
    return findEnd(input_ + from, fill_ - from) >= 0 || fill_ == BufferSize || (eof_ && fill_ > 0);
}

const char* LineReader::next(int timeoutSeconds, int* length)
{
    stopped_ = false;
    int end = -1;
    for (;;) {
        if (skipNewline_ && fill_ > 0) {
            if (input_[0] == '\n') {
                memmove(input_, input_ + 1, --fill_);
            }
            skipNewline_ = false;
        }
        end = findEnd(input_, fill_);
        if (end >= 0 || fill_ == BufferSize || eof_)
            break;
        if ((timeoutSeconds > 0 || stopFd_ >= 0) && !waitForData(timeoutSeconds)) {
            if (stopped_)
                return nullptr;
            throw new Exception("timeout");
        }
        ssize_t n;
        do
            n = read(fd_, input_ + fill_, BufferSize - fill_);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            eof_ = true;
        else
            fill_ += (int)n;
    }
    if (fill_ == 0) {
        lineLength_ = 0;
        line_[0] = 0;
        return nullptr;
    }

    // The text before the end; a kept (backspaced) line leaves less room, and then the
    // rest waits for the next call.
    int take = end >= 0 ? end : fill_;
    bool cut = false;
    if (lineLength_ + take > BufferSize) {
        take = BufferSize - lineLength_;
        cut = true;
    }
    memcpy(line_ + lineLength_, input_, take);
    int consumed = take;
    int returned = lineLength_ + take;
    line_[returned] = 0;
    if (length)
        *length = returned;

    if (!cut && end >= 0 && input_[end] == '\b') {
        // The caller sees the line as it was; the kept text loses one character per
        // backspace of the run.
        lineLength_ = returned;
        while (consumed < fill_ && input_[consumed] == '\b') {
            if (lineLength_ > 0)
                lineLength_--;
            consumed++;
        }
        // The returned text must stay intact until the next call: it is the kept text
        // plus the erased tail, still in line_ as it was.
    } else {
        lineLength_ = 0;
        if (!cut && end >= 0) {
            consumed++;
            if (input_[end] == '\r') {
                if (consumed < fill_) {
                    if (input_[consumed] == '\n')
                        consumed++;
                } else if (!eof_) {
                    skipNewline_ = true;
                }
            }
        }
    }
    fill_ -= consumed;
    if (fill_ > 0)
        memmove(input_, input_ + consumed, fill_);
    return line_;
}
