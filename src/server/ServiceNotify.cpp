// Readiness for the service manager. The protocol is one datagram on a Unix socket, so
// a few lines of our own do it and no build can leave it out: a server that a unit of
// Type=notify starts is killed when the message never comes.
#include "server/ServiceNotify.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

void ServiceNotify::ready()
{
    const char* address = std::getenv("NOTIFY_SOCKET");
    if (address == nullptr || *address == '\0')
        return;
    if (!send(address, ReadyMessage)) {
        // Nobody to tell, or the manager went away: the server serves anyway.
    }
}

void ServiceNotify::stopping(const std::string& status)
{
    const char* address = std::getenv("NOTIFY_SOCKET");
    if (address == nullptr || *address == '\0')
        return;
    if (!send(address, "STOPPING=1\nSTATUS=" + status)) {
        // As in ready().
    }
}

bool ServiceNotify::send(const std::string& address, const std::string& message)
{
    sockaddr_un peer{};
    peer.sun_family = AF_UNIX;
    socklen_t length;
    if (address.size() >= 2 && address[0] == '@' && address.size() <= sizeof(peer.sun_path)) {
        // The abstract namespace: a leading NUL, then the name, as long as it is.
        std::memcpy(peer.sun_path + 1, address.data() + 1, address.size() - 1);
        length = offsetof(sockaddr_un, sun_path) + address.size();
    } else if (address.size() >= 2 && address[0] == '/' && address.size() < sizeof(peer.sun_path)) {
        // A path, with room for its terminating NUL.
        std::memcpy(peer.sun_path, address.data(), address.size());
        length = offsetof(sockaddr_un, sun_path) + address.size() + 1;
    } else {
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ssize_t sent = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
        reinterpret_cast<const sockaddr*>(&peer), length);
    close(fd);
    return sent == static_cast<ssize_t>(message.size());
}
