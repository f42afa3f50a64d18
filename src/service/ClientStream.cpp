// Reader of one protocol connection, with the bytes read ahead of the session first.
#include "service/ClientStream.h"

#include "foundation/MonotonicClock.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// Unread bytes lie in data_ from pos_ up to limit_, and 0 <= pos_ <= limit_ <= capacity_ holds
// between calls. Taking bytes advances pos_; the descriptor is read only into an empty buffer or
// behind limit_, so bytes keep the order of their arrival.
ClientStream::ClientStream(int fd, const char* pending, int pendingLength)
    : fd_(fd), data_(nullptr), capacity_(BufferBytes), limit_(0), pos_(0), eof_(false),
      stream_(nullptr)
{
    if (!pending || pendingLength < 0)
        pendingLength = 0;
    // The buffer grows to hold all the pending bytes: 6000 of them give a capacity of 6000, which
    // later reads use too.
    if (pendingLength > capacity_)
        capacity_ = pendingLength;
    data_ = new char[capacity_];
    if (pendingLength > 0)
        std::memcpy(data_, pending, pendingLength);
    limit_ = pendingLength;
}

ClientStream::~ClientStream()
{
    // Closed first, while the object its cookie points to is still whole.
    if (stream_)
        fclose(stream_);
    delete[] data_;
}

namespace {

// A read that waits as long as it takes: the receive time-out of a line's wait
// (EAGAIN on a blocking descriptor) is no end here.
ssize_t readWaiting(int fd, char* out, size_t n)
{
    ssize_t r;
    do {
        r = ::read(fd, out, n);
    } while (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK));
    return r;
}

} // namespace

// Overwrites the buffer, so call it only once pos_ has reached limit_. After an end or error the
// descriptor is not read again.
bool ClientStream::refill()
{
    if (eof_)
        return false;
    pos_ = 0;
    limit_ = 0;
    ssize_t n = readWaiting(fd_, data_, capacity_);
    if (n <= 0) {
        // A vanished client and a failed read end the input alike.
        eof_ = true;
        return false;
    }
    limit_ = (int)n;
    return true;
}

int ClientStream::pollFor(long millis)
{
    struct pollfd p;
    p.fd = fd_;
    p.events = POLLIN;
    p.revents = 0;
    // poll takes an int, so a longer wait is cut to 0x7FFFFFFF ms, about 24.8 days; waitUntil then
    // goes round for the rest.
    int r = poll(&p, 1, millis > 0x7FFFFFFF ? 0x7FFFFFFF : (int)millis);
    if (r < 0 && errno == EINTR)
        return 1; // the caller looks again
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool ClientStream::waitUntil(long deadline)
{
    for (;;) {
        long left = deadline - monotonicMillis();
        if (left <= 0)
            return false;
        if (pollFor(left) != 0)
            return true; // a failed wait is left to the read to report
    }
}

bool ClientStream::setReceiveTimeout(int millis)
{
    if (receiveTimeout_ == millis)
        return true;
    // A descriptor that refused the option once is not asked again.
    if (receiveTimeout_ == NoReceiveTimeout)
        return false;
    // 1500 ms become 1 s and 500000 us. Zero would mean no limit to the socket, but readLine asks
    // only for times above 0.
    struct timeval t;
    t.tv_sec = millis / 1000;
    t.tv_usec = (millis % 1000) * 1000;
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) != 0) {
        receiveTimeout_ = NoReceiveTimeout; // not a socket: the waits poll
        return false;
    }
    receiveTimeout_ = millis;
    return true;
}

// Unlike readWaiting, this reports an expired receive time-out, and leaves eof_ unset so that a
// later call can read on.
int ClientStream::refillWithin()
{
    pos_ = 0;
    limit_ = 0;
    ssize_t n = ::read(fd_, data_, capacity_);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    if (n < 0 && errno == EINTR)
        return 2;
    if (n <= 0) {
        eof_ = true;
        return -1;
    }
    limit_ = (int)n;
    return 1;
}

int ClientStream::readLine(char* out, int size, int idleMillis)
{
    if (size <= 0)
        return -1;
    // The deadline covers the whole line: with 1000 ms, a first part arriving after 900 leaves 100
    // for the remainder.
    long deadline = idleMillis >= 0 ? monotonicMillis() + idleMillis : 0;
    int stored = 0;
    // The first wait of a line is the read itself, bounded by the descriptor's receive
    // time-out (set once per idle limit, not per line): no poll before every command.
    bool timedRead = idleMillis > 0;
    // One byte is kept for the NUL. A longer line comes in pieces: with size 8, "abcdefghij" and
    // its newline give "abcdefg", then "hij" with the newline.
    while (stored < size - 1) {
        if (pos_ >= limit_ && !eof_ && timedRead && setReceiveTimeout(idleMillis)) {
            timedRead = false;
            int r = refillWithin();
            if (r == 0)
                return TimedOut;
            if (r < 0)
                break;
            if (r == 2)
                continue; // interrupted: the rest of the time in poll below
        }
        // Also ends the timed read for a line begun from buffered bytes: the receive time-out
        // would grant the full idle time again, whatever had already passed.
        timedRead = false;
        if (pos_ >= limit_ && !eof_ && idleMillis >= 0 && !waitUntil(deadline))
            return TimedOut;
        // At the end of input an unfinished last line is still returned; the next call gives -1.
        if (pos_ >= limit_ && !refill())
            break;
        int want = size - 1 - stored;
        int avail = limit_ - pos_;
        if (avail > want)
            avail = want;
        const char* start = data_ + pos_;
        const char* nl = (const char*)std::memchr(start, '\n', avail);
        int take = nl ? (int)(nl - start) + 1 : avail;
        std::memcpy(out + stored, start, take);
        stored += take;
        pos_ += take;
        if (nl)
            break;
    }
    out[stored] = '\0';
    return stored == 0 ? -1 : stored;
}

// Buffered bytes and a descriptor read are never joined in one call, so fewer than n bytes is no
// sign of the end. With the buffer empty, bytes go straight to out.
int ClientStream::read(char* out, int n)
{
    if (n <= 0)
        return 0;
    if (pos_ < limit_) {
        int take = limit_ - pos_;
        if (take > n)
            take = n;
        std::memcpy(out, data_ + pos_, take);
        pos_ += take;
        return take;
    }
    if (eof_)
        return 0;
    ssize_t r = readWaiting(fd_, out, n);
    if (r <= 0) {
        // A read error is reported once as -1; later calls return 0.
        eof_ = true;
        return r < 0 ? -1 : 0;
    }
    return (int)r;
}

int ClientStream::waitForInput(int milliseconds)
{
    // The end of input counts as ready, because a read then returns at once.
    if (pos_ < limit_ || eof_)
        return 1;
    struct pollfd p;
    p.fd = fd_;
    p.events = POLLIN;
    int r;
    do {
        p.revents = 0;
        // A negative time would make poll wait for ever, so it becomes 0.
        r = poll(&p, 1, milliseconds < 0 ? 0 : milliseconds);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return -1;
    return r > 0 ? 1 : 0;
}

void ClientStream::takeArrived()
{
    if (eof_)
        return;
    if (pos_ > 0) {
        std::memmove(data_, data_ + pos_, limit_ - pos_);
        limit_ -= pos_;
        pos_ = 0;
    }
    // With no room left, a read of 0 bytes would return 0 and pass for the end of input.
    if (limit_ >= capacity_)
        return;
    struct pollfd p;
    p.fd = fd_;
    p.events = POLLIN;
    p.revents = 0;
    // A hang-up also makes poll return above 0, and the read then finds the end without blocking.
    if (poll(&p, 1, 0) <= 0)
        return;
    ssize_t n = readWaiting(fd_, data_ + limit_, capacity_ - limit_);
    if (n <= 0)
        eof_ = true;
    else
        limit_ += (int)n;
}

bool ClientStream::inputEnded()
{
    takeArrived();
    return eof_;
}

bool ClientStream::lineReady(int maxLength)
{
    // The first round looks at the buffer alone; only when that is not enough does it take in new
    // bytes and look again. maxLength must fit capacity_, since a full buffer takes in nothing
    // more.
    for (int round = 0; round < 2; round++) {
        int avail = limit_ - pos_;
        if (avail >= maxLength || eof_)
            return true;
        if (avail > 0 && std::memchr(data_ + pos_, '\n', avail))
            return true;
        if (round == 0)
            takeArrived();
    }
    return false;
}

int ClientStream::waitForLine(int maxLength, int milliseconds)
{
    long deadline = monotonicMillis() + milliseconds;
    for (;;) {
        // Checked before the time, so a wait of 0 ms still finds a line that is ready. Part of a
        // line does not extend the deadline.
        if (lineReady(maxLength))
            return 1;
        long left = deadline - monotonicMillis();
        if (left <= 0)
            return 0;
        int r = pollFor(left);
        if (r <= 0)
            return r;
    }
}

ssize_t ClientStream::cookieRead(void* cookie, char* out, size_t n)
{
    ClientStream* self = static_cast<ClientStream*>(cookie);
    // Keeps the count within an int; stdio accepts a shorter read.
    if (n > (size_t)0x40000000)
        n = 0x40000000;
    int r = self->read(out, (int)n);
    return r < 0 ? -1 : r;
}

int ClientStream::cookieClose(void*)
{
    return 0;
}

FILE* ClientStream::getStream()
{
    if (!stream_) {
        cookie_io_functions_t functions;
        // The write and seek functions stay null: the stream can only be read forward.
        std::memset(&functions, 0, sizeof functions);
        functions.read = &ClientStream::cookieRead;
        functions.close = &ClientStream::cookieClose;
        stream_ = fopencookie(this, "r", functions);
        if (stream_)
            setvbuf(stream_, nullptr, _IONBF, 0);
    }
    return stream_;
}
