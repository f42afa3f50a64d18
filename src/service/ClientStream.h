// The buffered reader of one protocol connection: command lines and announced bytes.
//
// It first hands out the bytes that were read from the connection before the session
// began (after "PyxP" a client may send its commands at once), then reads the
// descriptor. The descriptor is not owned: it is closed by whoever owns the socket.
#pragma once

#include <cstdint>
#include <cstdio>

class ClientStream {
public:
    // pending: pendingLength bytes already read from fd ahead of the command lines
    // (copied; may be null when pendingLength is 0).
    ClientStream(int fd, const char* pending, int pendingLength);
    // Closes the C stream of getStream(); never the descriptor.
    ~ClientStream();
    ClientStream(const ClientStream&) = delete;
    ClientStream& operator=(const ClientStream&) = delete;

    // Reads like fgets: at most size - 1 bytes, up to and including the first "\n",
    // NUL-terminated. Returns the number of bytes stored (NUL bytes in the input are
    // stored too), or -1 at end of input or on a read error before the first byte.
    // With idleMillis >= 0 the line must be complete within that time: otherwise
    // TimedOut is returned (the part read so far is gone).
    int readLine(char* out, int size, int idleMillis = -1);
    static const int TimedOut = -2;
    // Up to n bytes: from the buffer when it holds any, else one read of the
    // descriptor. Returns the count, 0 at end of input, -1 on a read error.
    int read(char* out, int n);
    // 1 when bytes are buffered or the descriptor becomes readable within
    // milliseconds (0: do not wait), 0 on time-out, -1 when the wait fails.
    int waitForInput(int milliseconds);
    // True when a whole line of at most maxLength bytes (or the end of input) can be
    // read without waiting; first takes in what has arrived, without blocking. A job
    // polling its client must not hang on a line the client has not finished.
    bool lineReady(int maxLength);
    // Waits up to milliseconds for lineReady(maxLength): 1 ready, 0 not within the
    // time, -1 when the wait fails.
    int waitForLine(int maxLength, int milliseconds);
    // True when bytes are waiting in the buffer.
    bool hasBuffered() const { return pos_ < limit_; }
    // True once the client has ended its input; first takes in what has arrived,
    // without blocking. Bytes still buffered may be read after it. A full buffer hides
    // the end until it is read.
    bool inputEnded();

    // A C stream that reads through this buffer (unbuffered itself, so the two never
    // disagree). It has no descriptor of its own (fileno gives -1): wait for it with
    // waitForInput above, not with the foundation's helper. Owned by this object.
    FILE* getStream();
    int getFD() const { return fd_; }

    static const int BufferBytes = 4096;

private:
    // One read of the descriptor into the empty buffer; false at end or on error.
    bool refill();
    // Sets the descriptor's receive time-out (SO_RCVTIMEO) when it differs; false when
    // the descriptor takes none (not a socket).
    bool setReceiveTimeout(int millis);
    // One read into the empty buffer within the receive time-out: 1 data, 0 timed
    // out, -1 end or error, 2 interrupted.
    int refillWithin();
    // Waits until the descriptor is readable or the monotonic deadline (milliseconds)
    // passes; false on time-out.
    bool waitUntil(long deadline);
    // One wait of at most millis for the descriptor to become readable: 1 readable
    // (or interrupted: look again), 0 time-out, -1 failure.
    int pollFor(long millis);
    // Appends what the descriptor holds now (one read when it is readable) behind the
    // buffered bytes, moved to the front first.
    void takeArrived();
    static ssize_t cookieRead(void* cookie, char* out, size_t n);
    static int cookieClose(void* cookie);

    int fd_;
    char* data_;
    int capacity_;
    int limit_;
    int pos_;
    bool eof_;
    FILE* stream_;
    // The receive time-out set on the descriptor in milliseconds, 0 none (reads of
    // other kinds wait through it), NoReceiveTimeout when it cannot take one.
    int receiveTimeout_ = 0;
    static const int NoReceiveTimeout = -1;
};
