// One TCP connection to the server: line reading with time-outs, writes of whole
// buffers, and a second descriptor (the Ctrl-C pipe) that can interrupt any wait.
#pragma once

#include <string>

class Connection {
public:
    // What a wait for a line ended with.
    enum Result { Line, Timeout, Closed, Interrupted };

    // Connects to host:port (a name or an address; every address the name gives is
    // tried) within connectMillis. Throws ClientError(ExitNoConnection) naming the
    // server and the reason. TCP keep-alive probes a silent peer every few seconds,
    // so a machine that vanished ends a wait instead of stretching it for hours.
    Connection(const std::string& host, int port, int connectMillis);
    // Closes the socket.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A descriptor that, when it becomes readable, ends readLine with Interrupted
    // (-1: none). The caller keeps it open and drains it.
    void setInterrupt(int fd) { interruptFd_ = fd; }

    // Reads the next line (without "\n" or "\r") into line, waiting at most millis
    // for it (a negative millis waits without a limit). A line cut by the end of the
    // stream is returned as Closed; one longer than MaxLine comes in pieces of MaxLine.
    Result readLine(std::string& line, int millis);
    // Like readLine, but without waiting: Timeout when no whole line is buffered and
    // nothing more can be read at once.
    Result pollLine(std::string& line) { return readLine(line, 0); }

    // Writes text + "\n" / the bytes, waiting at most millis for the socket to take
    // them. Throws ClientError(ExitJobFailed) "connection to the server lost" when the
    // peer has gone, or when the writes do not get through in time.
    void sendLine(const std::string& text, int millis = DefaultWriteMillis);
    void sendBytes(const char* bytes, size_t n, int millis = DefaultWriteMillis);

    // Sends up to count bytes of the open file fd from offset (without copying them
    // through the client); returns how many were sent, fewer when the file ended.
    // Fails as sendBytes does; a read error of the file throws ClientError(ExitJobFailed).
    long long sendFile(int fd, long long offset, long long count, int millis = DefaultWriteMillis);

    // Whether the peer has closed the connection (seen by a read).
    bool closed() const { return ended_; }
    const std::string& peer() const { return peer_; }

    // How long a write may stall: the server reads uploads as they come, but it may
    // pause while the spool makes room.
    static constexpr int DefaultWriteMillis = 600000;
    // The server's lines hold at most 8191 bytes of text; anything far longer is not ours.
    static constexpr size_t MaxLine = 65536;

private:
    // Reads what the socket has, waiting at most millis; Line when something came.
    Result fill(int millis);

    int fd_ = -1;
    int interruptFd_ = -1;
    std::string buffer_;
    size_t start_ = 0;
    bool ended_ = false;
    std::string peer_;
};
