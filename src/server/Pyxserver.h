// The connection thread: decides whether the peer speaks HTTP or the command protocol
// and serves it; owns the connection's Socket.
//
// The peer has SilenceMillis to send something. Silence means a protocol client, who
// waits for our greeting. Data means a web request; a request line with the method
// "PyxP" turns the connection into a protocol session at once. Every failure stays
// inside the thread: an Exception is logged as "Exception: " + message, a thrown C
// text as "Catched: " + text, and the connection ends. Whoever runs it (the
// ConnectionPool's thread) then deletes this object, which hands the socket's
// descriptor to the one closing thread (LingeringClose), so the thread is free for the
// next connection at once.
#pragma once

#include "foundation/Thread.h"

class Socket;

class Pyxserver : public Thread {
public:
    // Takes ownership of socket. connection: the number of the accept loop (from 1).
    Pyxserver(Socket* socket, int connection, int silenceMillis = SilenceMillis);
    ~Pyxserver() override;

    void run() override;

    // How long the peer may stay silent before it is greeted as a protocol client.
    static const int SilenceMillis = 10000;
    // Connections served at once beyond `maxOpenConnections` (web requests, peers
    // still deciding, refusals); the rest wait in the listen queue.
    static const int SpareThreads = 16;

private:
    void serve();
    // The peer spoke first: a web request, or "PyxP" for the protocol (HTTPServer).
    void serveRequest();
    // A protocol session on this connection until the client leaves.
    void runProtocol();

    Socket* socket_;
    int connection_;
    int silenceMillis_;
};
