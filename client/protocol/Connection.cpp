// The TCP connection of the client and its waits.
#include "protocol/Connection.h"

#include "protocol/ClientError.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Works on the steady clock, so setting the system time during a wait neither shortens nor
// stretches it. Fractions of a millisecond are dropped.
long long millisSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The time left of a wait of millis that began at start; -1 for a wait without limit.
int remaining(int millis, Clock::time_point start)
{
    // A negative limit is passed on as -1, which poll takes as "wait for ever".
    if (millis < 0)
        return -1;
    // A wait of 5000 ms that began 1200 ms ago has 3800 left. One that overran gives 0, never a
    // negative number, because poll would read that as no limit.
    long long left = millis - millisSince(start);
    return left > 0 ? static_cast<int>(left) : 0;
}

// Keep-alive after 20 seconds of silence, then every 5 seconds, given up after 4
// unanswered probes: a peer that vanished is noticed within a minute.
void keepAlive(int fd)
{
    // With these figures a silent peer is given up after about 20 + 4 * 5 = 40 seconds.
    int on = 1, idle = 20, interval = 5, count = 4;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// Connects fd (non-blocking) to address within millis; 0 or the error number.
int connectWithin(int fd, const sockaddr* address, socklen_t length, int millis)
{
    if (::connect(fd, address, length) == 0)
        return 0;
    // On a non-blocking socket EINPROGRESS means the attempt is under way; any other error is
    // final for this address.
    if (errno != EINPROGRESS)
        return errno;
    pollfd p = {fd, POLLOUT, 0};
    int n;
    do {
        n = ::poll(&p, 1, millis);
    } while (n < 0 && errno == EINTR);
    if (n == 0)
        return ETIMEDOUT;
    // The socket becomes writable when the attempt ends, whether it succeeded or failed, so the
    // outcome has to be fetched with SO_ERROR. It is 0 when the connection stands.
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    return error;
}

} // namespace

// Resolves the name, then tries its addresses in order until one connects. Each address gets the
// full connectMillis. The chosen socket stays non-blocking for its whole life, and the read and
// write methods depend on that: they treat EAGAIN as "wait in poll".
Connection::Connection(const std::string& host, int port, int connectMillis)
{
    peer_ = host + ":" + std::to_string(port);
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    // Takes IPv4 and IPv6 addresses alike; asking for stream sockets keeps the same address from
    // being listed once per socket type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses);
    if (rc != 0)
        throw ClientError(ExitNoConnection, "cannot connect to " + peer_ + ": " + gai_strerror(rc));
    // Only the error of the last address tried is reported; this value stands in if no attempt
    // sets one.
    int error = ECONNREFUSED;
    for (addrinfo* a = addresses; a && fd_ < 0; a = a->ai_next) {
        int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        error = connectWithin(fd, a->ai_addr, a->ai_addrlen, connectMillis);
        if (error == 0)
            fd_ = fd;
        else
            ::close(fd);
    }
    // Freed before the throw below, since a constructor that throws gets no destructor call. At
    // that point fd_ is still -1 and every failed socket is closed.
    freeaddrinfo(addresses);
    if (fd_ < 0)
        throw ClientError(
            ExitNoConnection, "cannot connect to " + peer_ + ": " + std::strerror(error));
    keepAlive(fd_);
    // Sends short command lines at once instead of holding them back until earlier data is
    // acknowledged, which matters when commands are sent ahead of their replies.
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Connection::~Connection()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Does one poll and at most one recv, and appends what came to buffer_. Line here only means that
// bytes arrived, not that a whole line is there; readLine looks for the line end and calls again.
Connection::Result Connection::fill(int millis)
{
    if (ended_)
        return Closed;
    pollfd p[2] = {{fd_, POLLIN, 0}, {interruptFd_, POLLIN, 0}};
    int count = interruptFd_ >= 0 ? 2 : 1;
    int n = ::poll(p, count, millis);
    if (n < 0)
        return errno == EINTR ? Interrupted : Closed;
    if (n == 0)
        return Timeout;
    // The interrupt is looked at before the data, so Ctrl-C wins when both are ready. Unread bytes
    // stay in the socket.
    if (count == 2 && (p[1].revents & POLLIN))
        return Interrupted;
    char chunk[65536];
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    // Nothing was there after all. This is reported as Timeout even if time is left, and readLine
    // goes back to waiting.
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return Timeout;
    // An orderly end (0) and a read error are treated alike: ended_ is set and no later call reads
    // the socket again.
    if (got <= 0) {
        ended_ = true;
        return Closed;
    }
    // When every buffered byte has been handed out, the buffer starts afresh instead of growing
    // behind start_.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.append(chunk, static_cast<size_t>(got));
    return Line;
}

// Serves lines from buffer_ beginning at start_ and calls fill only when no line end is found. The
// start time is taken once, so a peer that sends single bytes cannot extend the wait.
Connection::Result Connection::readLine(std::string& line, int millis)
{
    Clock::time_point begin = Clock::now();
    for (;;) {
        size_t end = buffer_.find('\n', start_);
        // A peer that never ends its line gets it cut, so the buffer stays bounded.
        bool cut =
            end == std::string::npos ? buffer_.size() - start_ >= MaxLine : end - start_ > MaxLine;
        if (end != std::string::npos || cut) {
            if (cut)
                end = start_ + MaxLine;
            line.assign(buffer_, start_, end - start_);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // A real line end is skipped, but a cut drops nothing. Of 70000 bytes without a line
            // end, the first call returns 65536 and the other 4464 begin the next line.
            start_ = cut ? end : end + 1;
            // Consumed bytes are removed only once more than 65536 have gathered, so that not
            // every short line moves the rest of the buffer.
            if (start_ > 65536) {
                buffer_.erase(0, start_);
                start_ = 0;
            }
            return Line;
        }
        Result r = fill(remaining(millis, begin));
        if (r == Closed) {
            // Hands over the unfinished rest. A caller that gets Closed must still look at line,
            // which is empty if nothing was left.
            line.assign(buffer_, start_, std::string::npos);
            buffer_.clear();
            start_ = 0;
            return Closed;
        }
        if (r != Line) {
            // A wait that another signal ended goes on with the time it has left.
            if (r == Interrupted && interruptFd_ < 0 && remaining(millis, begin) != 0)
                continue;
            if (r == Timeout && millis != 0 && remaining(millis, begin) != 0)
                continue;
            return r;
        }
    }
}

// Joins the text and its line end into one buffer so that they go out together.
void Connection::sendLine(const std::string& text, int millis)
{
    std::string bytes = text + "\n";
    sendBytes(bytes.data(), bytes.size(), millis);
}

void Connection::sendBytes(const char* bytes, size_t n, int millis)
{
    // The limit covers the whole call and does not start again when some bytes get through; it is
    // checked only when the socket takes no more.
    Clock::time_point begin = Clock::now();
    while (n > 0) {
        // The kernel may take only part of the bytes, so the pointer and the count move on by what
        // was sent. MSG_NOSIGNAL turns a vanished peer into EPIPE.
        ssize_t sent = ::send(fd_, bytes, n, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            n -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EINTR)
            throw ClientError(ExitJobFailed,
                "connection to the server lost (" + std::string(std::strerror(errno)) + ")");
        pollfd p = {fd_, POLLOUT, 0};
        int left = remaining(millis, begin);
        // Gives up only when the time is really used up; a poll ended early by a signal leads to
        // another try at sending.
        if (left == 0 || (::poll(&p, 1, left) == 0 && remaining(millis, begin) == 0))
            throw ClientError(ExitJobFailed,
                "connection to the server lost (the server took no data for " +
                    std::to_string(millis / 1000) + " seconds)");
    }
}

// Loops until count bytes are sent or the file ends. The kernel advances at by itself and leaves
// the file position of fd alone. Unlike send, sendfile has no flag against SIGPIPE, so the EPIPE
// case below relies on main ignoring that signal.
long long Connection::sendFile(int fd, long long offset, long long count, int millis)
{
    Clock::time_point begin = Clock::now();
    long long sent = 0;
    off_t at = static_cast<off_t>(offset);
    while (sent < count) {
        ssize_t n = ::sendfile(fd_, fd, &at, static_cast<size_t>(count - sent));
        if (n > 0) {
            sent += n;
            continue;
        }
        // The file ended before count bytes. The short count tells the caller how many announced
        // bytes are still owed to the server.
        if (n == 0)
            return sent;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            // Saved first, because building the message may change errno.
            int error = errno;
            if (error == EPIPE || error == ECONNRESET)
                throw ClientError(ExitJobFailed,
                    "connection to the server lost (" + std::string(std::strerror(error)) + ")");
            throw ClientError(ExitJobFailed,
                std::string("cannot read the file being uploaded: ") + std::strerror(error));
        }
        pollfd p = {fd_, POLLOUT, 0};
        int left = remaining(millis, begin);
        if (left == 0 || (::poll(&p, 1, left) == 0 && remaining(millis, begin) == 0))
            throw ClientError(ExitJobFailed,
                "connection to the server lost (the server took no data for " +
                    std::to_string(millis / 1000) + " seconds)");
    }
    return sent;
}
