// A connected TCP socket with its buffered input stream; closing it lingers for the peer.
#pragma once

#include "foundation/String.h"
#include "net/InputStream.h"

class Socket {
public:
    // Takes ownership of the connected descriptor fd. lingerMillis is how long the
    // close waits for each further piece of data from the peer (10 seconds; tests
    // shorten it).
    explicit Socket(int fd, int lingerMillis = LingerMillis);
    // Deletes the stream, shuts the sending direction down, reads and discards what
    // the peer still sends for as long as data comes within lingerMillis of each
    // wait and the peer has not closed, then closes the descriptor. Never throws.
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // The stream reading this socket (owned by the socket).
    InputStream& getInputStream() { return *inputStream_; }
    int getFD() const { return fd_; }
    // Changes how long the close waits for the peer (0: it does not wait).
    void setLingerMillis(int millis) { lingerMillis_ = millis; }
    int getLingerMillis() const { return lingerMillis_; }
    // Gives the descriptor up to the caller, who closes it from now on; the
    // destructor then only frees the stream.
    int release();
    // The peer's dotted IPv4 address; "unknown" when the system cannot tell. Asked of
    // the system once: the peer of a connection never changes.
    const String& getPeerName();

    static const int LingerMillis = 10000;
    static const int LingerChunk = 4096;

private:
    int fd_;
    int lingerMillis_;
    InputStream* inputStream_;
    String peerName_;
    bool peerAsked_ = false;
};
