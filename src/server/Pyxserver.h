// The connection thread: serves the peer in HTTP or in the command protocol; owns the
// connection's Socket.
//
// The peer has SilenceMillis to send something. Silence means a protocol client, who
// waits for our greeting. Data means a web request; a request line with the method
// "PyxP" turns the connection into a protocol session at once. The server's Lobby
// decides that before a thread is taken, and hands the connection over with what it
// saw; a connection handed over undecided is decided here. Every failure stays
// inside the thread: an Exception is logged as "Exception: " + message, a thrown C
// text as "Catched: " + text, and the connection ends. Whoever runs it (the
// ConnectionPool's thread) then deletes this object, which hands the socket's
// descriptor to the one closing thread (LingeringClose), so the thread is free for the
// next connection at once.
#pragma once

#include "foundation/Thread.h"

#include <memory>

class LobbyReturns;
class Socket;

class Pyxserver : public Thread {
public:
    // Takes ownership of socket. connection: the number of the accept loop (from 1).
    // Waits up to silenceMillis for the peer's first byte.
    Pyxserver(Socket* socket, int connection, int silenceMillis = SilenceMillis);
    // The same for a peer already seen: spoke, its first byte came at firstByteMillis
    // (monotonicMillis(), where the request's time bound starts) and all of
    // its request is buffered in the socket's stream; else it stayed silent.
    // requestsBefore: the web requests answered on the connection before (kept
    // alive); returns: where the connection goes to wait for its next request when
    // the answer keeps it (null: every answer closes it).
    Pyxserver(Socket* socket, int connection, bool spoke, long long firstByteMillis,
        int requestsBefore = 0, std::shared_ptr<LobbyReturns> returns = nullptr);
    ~Pyxserver() override;

    void run() override;

    // How long the peer may stay silent before it is greeted as a protocol client.
    static const int SilenceMillis = 10000;
    // Threads beyond `maxOpenConnections` (web requests, refusals): connections beyond
    // them wait in the ConnectionPool's queue.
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
    bool decided_ = false;
    bool spoke_ = false;
    long long firstByteMillis_ = 0;
    int requestsBefore_ = 0;
    std::shared_ptr<LobbyReturns> returns_;
};
