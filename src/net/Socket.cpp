// The connected socket: peer name, buffered input and the lingering close.
#include "net/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

Socket::Socket(int fd, int lingerMillis)
    : fd_(fd), lingerMillis_(lingerMillis), inputStream_(new InputStream(fd)), peerName_("unknown")
{
}

Socket::Socket(int fd, const struct sockaddr_in& peer) : Socket(fd)
{
    fromListener_ = true;
    char text[INET_ADDRSTRLEN];
    if (peer.sin_family == AF_INET && inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text)) {
        peerName_ = text;
        peerPort_ = ntohs(peer.sin_port);
        peerKnown_ = true;
    }
}

Socket::~Socket()
{
    delete inputStream_;
    inputStream_ = nullptr;
    if (fd_ < 0)
        return;
    // Closing with unread input would make the kernel reset the connection and the
    // peer could lose the last reply; so send our end's FIN and drain until the peer
    // closes or goes quiet.
    shutdown(fd_, SHUT_WR);
    char chunk[LingerChunk];
    for (;;) {
        struct pollfd p;
        p.fd = fd_;
        p.events = POLLIN;
        p.revents = 0;
        int r = poll(&p, 1, lingerMillis_);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
    }
    close(fd_);
}

std::string Socket::takeUnread()
{
    std::string bytes;
    char piece[4096];
    while (inputStream_->available() > 0) {
        int n = inputStream_->read(piece, int(sizeof piece));
        if (n <= 0)
            break;
        bytes.append(piece, size_t(n));
    }
    delete inputStream_;
    inputStream_ = new InputStream(fd_);
    return bytes;
}

int Socket::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

const String& Socket::getPeerName()
{
    if (peerKnown_)
        return peerName_;
    // The peer of a connection never changes: the system is asked once.
    peerKnown_ = true;
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    if (getpeername(fd_, reinterpret_cast<struct sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET) {
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) {
            peerName_ = text;
            peerPort_ = ntohs(address.sin_port);
        }
    }
    return peerName_;
}
