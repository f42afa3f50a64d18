// The listening socket: set-up with bind retries, and accept.
#include "net/ServerSocket.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "net/Socket.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

void pause(int millis)
{
    struct timespec t;
    t.tv_sec = millis / 1000;
    t.tv_nsec = long(millis % 1000) * 1000000L;
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

} // namespace

ServerSocket::ServerSocket(int port, int bindAttempts, int pauseMillis)
    : port_(port), fd_(-1), reuseErrno_(0)
{
    // Non-blocking: a connection that the poll saw may be gone before accept4 takes it.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        throw new Exception("socket() failed");

    int on = 1;
    if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        reuseErrno_ = errno;
    // Every accepted connection inherits these, so no connection sets them itself: a
    // dead peer is found out in the end, and a short line or reply goes out without
    // waiting for the acknowledgement of the one before.
    setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool bound = false;
    for (int attempt = 1; attempt <= bindAttempts; attempt++) {
        if (bind(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) {
            bound = true;
            break;
        }
        if (attempt < bindAttempts)
            pause(pauseMillis);
    }
    if (!bound) {
        close(fd_);
        fd_ = -1;
        throw new Exception("cannot bind socket to port %d", port);
    }
    if (listen(fd_, Backlog) != 0) {
        close(fd_);
        fd_ = -1;
        throw new Exception("listen() failed");
    }
}

void ServerSocket::logSetup() const
{
    if (reuseErrno_ == 0)
        Log::instance().log(1, "SO_REUSEADDR activated");
    else
        Log::instance().log(1,
            String::EMPTY + "set SO_REUSEADDR: errno = " + reuseErrno_ + " <" +
                strerror(reuseErrno_) + ">");
}

ServerSocket::~ServerSocket()
{
    if (fd_ >= 0)
        close(fd_);
}

Socket* ServerSocket::accept()
{
    for (;;) {
        // The wait is in poll rather than in accept4: the ThreadSanitizer runtime holds
        // an asynchronous signal back until accept4 returns, so a daemon waiting there
        // would see SIGTERM or SIGHUP only at its next connection.
        struct pollfd listening = {fd_, POLLIN, 0};
        if (poll(&listening, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw new Exception("accept() failed on port %d", port_);
        }
        int pauseMillis = 0;
        Socket* socket = acceptWaiting(&pauseMillis);
        if (socket)
            return socket;
        if (pauseMillis > 0)
            pause(pauseMillis);
    }
}

Socket* ServerSocket::acceptWaiting(int* pauseMillis)
{
    *pauseMillis = 0;
    for (;;) {
        struct sockaddr_in peer;
        socklen_t length = sizeof peer;
        memset(&peer, 0, sizeof peer);
        int fd = accept4(fd_, reinterpret_cast<struct sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd >= 0)
            return new Socket(fd, peer);
        int e = errno;
        switch (e) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return nullptr;
        case EINTR:
        // A connection that died before it was taken, or a network error that Linux
        // reports on accept: the listener itself is fine.
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            continue;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            Log::instance().log(1,
                String::EMPTY + "accept() on port " + port_ + ": errno = " + e + " <" +
                    strerror(e) + ">");
            *pauseMillis = ShortagePauseMillis;
            return nullptr;
        default:
            throw new Exception("accept() failed on port %d", port_);
        }
    }
}
