// The way the web server turns a connection into a protocol session ("PyxP") without
// knowing the session: start-up hands it a factory.
#pragma once

class Socket;

class ProtocolSessionFactory {
public:
    virtual ~ProtocolSessionFactory() = default;
    // Runs a protocol session on socket until the client leaves or is sent away.
    virtual void runSession(Socket& socket) = 0;
};
