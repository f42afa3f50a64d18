// The listening TCP socket of the server: bound to every local address on one port.
#pragma once

#include <sys/socket.h>

class Socket;

class ServerSocket {
public:
    // Opens the listening socket on port: SO_REUSEADDR (its outcome is logged by
    // logSetup), SO_KEEPALIVE and TCP_NODELAY (which every connection inherits), bind retried pauseMillis apart at most bindAttempts times, listen
    // with a backlog of Backlog.
    // Throws Exception "socket() failed", "cannot bind socket to port <port>" or
    // "listen() failed". The descriptor is not inherited by programs we start, and does
    // not block (accept() waits in poll).
    explicit ServerSocket(
        int port, int bindAttempts = BindAttempts, int pauseMillis = BindPauseMillis);
    // Closes the descriptor (the server's one lives until the process ends).
    ~ServerSocket();
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    // Waits for the next connection and returns a new heap Socket owned by the
    // caller. Errors a peer or a passing shortage can cause (a connection reset
    // before it was taken, out of descriptors or memory) are logged and waited out;
    // any other failure throws Exception "accept() failed on port <port>".
    Socket* accept();
    // The same without waiting: the next connection that waits, or null when none does.
    // Out of descriptors or memory, *pauseMillis is set to ShortagePauseMillis (the
    // caller accepts nothing for that long), else to 0. Throws as accept().
    Socket* acceptWaiting(int* pauseMillis);

    // Logs at level 1 "SO_REUSEADDR activated", or "set SO_REUSEADDR: errno = N
    // <text>". The socket is opened before the log is (the port needs root): so the
    // line is written once the log can take it.
    void logSetup() const;

    int getPort() const { return port_; }
    int getFD() const { return fd_; }

    static const int BindAttempts = 600;
    static const int BindPauseMillis = 1000;
    // The system's maximum: a burst of connections must not wait for the kernel's
    // retry of a dropped connect.
    static const int Backlog = SOMAXCONN;
    // Pause after running out of descriptors or memory before accepting again.
    static const int ShortagePauseMillis = 100;

private:
    int port_;
    int fd_;
    int reuseErrno_; // 0 when SO_REUSEADDR was switched on
};
