// Buffered reading with mark and reset for the connection's first bytes and lines.
#include "net/InputStream.h"

#include "foundation/MonotonicClock.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <time.h>
#include <unistd.h>

// Serves bytes from a descriptor through one buffer, in which pos_ to limit_ is still unread.
// Reads drain that part first and call refill() once it is empty; preload() and waitForData() add
// to it ahead of a read. While a mark is set, refill() keeps the bytes from markPos_ on, so that
// reset() can step back to them.
InputStream::InputStream(int fd, int capacity)
    : fd_(fd), data_(new unsigned char[capacity > 0 ? capacity : DefaultCapacity]),
      capacity_(capacity > 0 ? capacity : DefaultCapacity)
{
}

InputStream::~InputStream()
{
    // fd_ is not closed here.
    delete[] data_;
}

bool InputStream::refill()
{
    // Without a usable mark the whole buffer is dropped, so callers come here only when pos_ has
    // reached limit_.
    if (markPos_ < 0 || markExceeded()) {
        markPos_ = -1;
        pos_ = limit_ = 0;
    } else if (markPos_ > 0) {
        // Moves the marked bytes to the front to make room: with markPos_ 100 and pos_ and limit_
        // 300, 200 bytes move and both become 200.
        int keep = limit_ - markPos_;
        memmove(data_, data_ + markPos_, keep);
        pos_ -= markPos_;
        limit_ -= markPos_;
        markPos_ = 0;
    }
    if (limit_ >= capacity_) {
        // Cannot happen while mark() reserves room beyond its limit; never read 0 bytes.
        markPos_ = -1;
        pos_ = limit_ = 0;
    }
    ssize_t n;
    do {
        n = ::read(fd_, data_ + limit_, capacity_ - limit_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    limit_ += int(n);
    return true;
}

int InputStream::read()
{
    if (pos_ >= limit_ && !refill())
        return -1;
    return data_[pos_++];
}

int InputStream::read(char* bytes, int n)
{
    if (n <= 0)
        return 0;
    if (pos_ >= limit_) {
        // With no mark to serve, the bytes go straight to the caller's memory and skip the buffer.
        if (markPos_ < 0 || markExceeded()) {
            markPos_ = -1;
            ssize_t r;
            do {
                r = ::read(fd_, bytes, n);
            } while (r < 0 && errno == EINTR);
            return r < 0 ? -1 : int(r);
        }
        if (!refill())
            return 0;
    }
    int count = limit_ - pos_ < n ? limit_ - pos_ : n;
    memcpy(bytes, data_ + pos_, count);
    pos_ += count;
    return count;
}

void InputStream::preload(const char* bytes, int n)
{
    if (n <= 0)
        return;
    // The new bytes follow those still unread and come before anything later read from fd_.
    if (capacity_ < limit_ + n) {
        unsigned char* bigger = new unsigned char[limit_ + n];
        memcpy(bigger, data_, limit_);
        delete[] data_;
        data_ = bigger;
        capacity_ = limit_ + n;
    }
    memcpy(data_ + limit_, bytes, n);
    limit_ += n;
}

void InputStream::mark(int readLimit)
{
    if (readLimit < 0)
        readLimit = 0;
    // The reserve leaves refill() room to read even when readLimit bytes are being kept.
    int wanted = readLimit + MarkReserve;
    if (capacity_ < wanted) {
        unsigned char* bigger = new unsigned char[wanted];
        memcpy(bigger, data_, limit_);
        delete[] data_;
        data_ = bigger;
        capacity_ = wanted;
    }
    markPos_ = pos_;
    markLimit_ = readLimit;
}

int InputStream::reset()
{
    if (markPos_ < 0)
        return 0;
    // With the mark at 10 and a limit of 50, pos_ 40 goes back to 10 and gives 30; pos_ 70 stays,
    // loses the mark and gives 60.
    int sinceMark = pos_ - markPos_;
    if (sinceMark > markLimit_)
        markPos_ = -1;
    else
        pos_ = markPos_;
    return sinceMark;
}

bool InputStream::waitForData(int millis)
{
    if (pos_ < limit_)
        return true;
    int64_t start = monotonicMillis();
    int left = millis;
    for (;;) {
        struct pollfd p;
        p.fd = fd_;
        p.events = POLLIN;
        p.revents = 0;
        int r = poll(&p, 1, left);
        if (r > 0) {
            // Readable: the bytes are taken now, so the read that follows needs no
            // second wait (at the end of the stream nothing is taken).
            refill();
            return true;
        }
        // A time-out gives false; a poll error gives true, leaving the next read to meet it.
        if (r >= 0 || errno != EINTR)
            return r != 0;
        // Interrupted by a signal: wait for the rest of the time only.
        int64_t spent = monotonicMillis() - start;
        // A negative millis keeps waiting without limit.
        if (millis >= 0) {
            left = spent >= millis ? 0 : int(millis - spent);
        }
    }
}
