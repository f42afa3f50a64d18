// A buffered byte reader on a descriptor, with mark and reset.
#pragma once

class InputStream {
public:
    // Reads from fd (not owned, never closed here) through a buffer of capacity bytes.
    explicit InputStream(int fd, int capacity = DefaultCapacity);
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // The next byte as 0..255, or -1 at end of stream or on a read error. When the
    // buffer is used up it is refilled with one read of the free space (resumed
    // after EINTR); the bytes from a live mark onward are kept.
    int read();
    // Copies up to n bytes into bytes: the buffered ones when there are any (no
    // waiting), else the result of one read of the descriptor. Returns the count,
    // 0 at end of stream, -1 on error. Does not keep a mark alive beyond its limit.
    int read(char* bytes, int n);
    // Puts n bytes that were read from the descriptor before this stream took it over
    // ahead of everything the descriptor gives (the buffer grows to hold them). Only
    // before the first read.
    void preload(const char* bytes, int n);
    // The number of buffered bytes not yet handed out.
    int available() const { return limit_ - pos_; }

    // Remembers the position; reset() may return to it while at most readLimit
    // bytes have been read since. The buffer grows to at least readLimit + 1024.
    void mark(int readLimit);
    // Goes back to the mark unless more than the limit was read since it (then the
    // mark is dropped and the position stays). Returns the number of bytes read
    // since the mark; 0 without a mark.
    int reset();
    // True at once when buffered bytes wait; otherwise waits up to millis for the
    // descriptor to become readable (end of stream counts; a failed wait counts too)
    // and then reads what it has into the buffer.
    bool waitForData(int millis);

    int getFD() const { return fd_; }
    int getCapacity() const { return capacity_; }
    bool hasMark() const { return markPos_ >= 0; }

    static const int DefaultCapacity = 4096;
    static const int MarkReserve = 1024;

private:
    bool markExceeded() const { return pos_ - markPos_ > markLimit_; }
    // Makes room and reads once; false at end of stream or on error.
    bool refill();

    int fd_;
    unsigned char* data_;
    int capacity_;
    int limit_ = 0;
    int pos_ = 0;
    int markPos_ = -1;
    int markLimit_ = 0;
};
