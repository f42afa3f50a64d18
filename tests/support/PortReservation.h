// A TCP port held for a server that a test is about to start on every local address
// with SO_REUSEADDR (as the daemon's listening socket does), the way the daemon harness
// holds its daemon's port.
//
// The socket is bound to every address, as the server's will be: a port that is free on
// 127.0.0.1 alone may still have TIME_WAIT connections of another local address (tests
// that connect from 127.0.0.2), and those make the server's bind fail. A new port is
// bound without SO_REUSEADDR, which is set only once it is bound: the kernel then gives
// this port to no other bind of port 0 and no outgoing connection, while the server's
// own bind shares it until the reservation is closed. It never listens, so it serves
// nobody.
#pragma once

class PortReservation {
public:
    PortReservation() = default;
    ~PortReservation() { release(); }
    PortReservation(const PortReservation&) = delete;
    PortReservation& operator=(const PortReservation&) = delete;

    // Holds a new free port; false when that fails.
    bool reserve();
    // Closes the socket, once the server listens.
    void release();

    int port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};
