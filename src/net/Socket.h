// A connected TCP socket with its buffered input stream; closing it lingers for the peer.
#pragma once

#include "foundation/String.h"
#include "net/InputStream.h"

#include <netinet/in.h>
#include <string>

class Socket {
public:
    // Takes ownership of the connected descriptor fd. lingerMillis is how long the
    // close waits for each further piece of data from the peer (10 seconds; tests
    // shorten it).
    explicit Socket(int fd, int lingerMillis = LingerMillis);
    // A connection the listener accepted: peer is the address accept gave, and the
    // connection has the listener's options (keep-alive, no delay; ServerSocket).
    Socket(int fd, const struct sockaddr_in& peer);
    // Deletes the stream, shuts the sending direction down, reads and discards what
    // the peer still sends for as long as data comes within lingerMillis of each
    // wait and the peer has not closed, then closes the descriptor. Never throws.
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // The stream reading this socket (owned by the socket).
    InputStream& getInputStream() { return *inputStream_; }
    // The bytes the stream has buffered and not handed out; the socket reads through a
    // fresh stream from now on (which may be preloaded with them again).
    std::string takeUnread();
    int getFD() const { return fd_; }
    // Changes how long the close waits for the peer (0: it does not wait).
    void setLingerMillis(int millis) { lingerMillis_ = millis; }
    int getLingerMillis() const { return lingerMillis_; }
    // Gives the descriptor up to the caller, who closes it from now on; the
    // destructor then only frees the stream.
    int release();
    // The peer's dotted IPv4 address; "unknown" when the system cannot tell. Asked of
    // the system once (the peer of a connection never changes), and never for a
    // connection of the listener, whose address came with the accept.
    const String& getPeerName();
    // The peer's port, 0 while unknown (known with getPeerName's address).
    int getPeerPort() const { return peerPort_; }
    // True for a connection of the listener: it has the listener's options already.
    bool hasListenerOptions() const { return fromListener_; }

    static const int LingerMillis = 10000;
    static const int LingerChunk = 4096;

private:
    int fd_;
    int lingerMillis_;
    InputStream* inputStream_;
    String peerName_;
    int peerPort_ = 0;
    bool peerKnown_ = false;
    bool fromListener_ = false;
};
