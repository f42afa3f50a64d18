// The plain receiver's process (see PlainReceiver.h): PlainReceiver stream|pieces DIR.
// Prints its port, then "closed" for each connection whose file is closed and
// "removed" once that file is gone; ends when its standard input ends. Listens on
// 127.0.0.1 only.
#include "spool/Session.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const int Piece = Session::CopyPieceBytes;
// The daemon's line buffer (ClientStream::BufferBytes).
const int LineBufferBytes = 4096;
const char Reply[] = "OK file continued\n";

std::mutex reportMutex;

void report(const char* line)
{
    std::lock_guard<std::mutex> lock(reportMutex);
    fputs(line, stdout);
    fflush(stdout);
}

bool writeAll(int fd, const char* bytes, size_t n)
{
    while (n > 0) {
        ssize_t k = write(fd, bytes, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        bytes += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// The reads of one connection: the line buffer first, then the socket.
class Connection {
public:
    explicit Connection(int fd) : fd_(fd), buffer_(LineBufferBytes), pos_(0), limit_(0) { }

    // One line without its end; false at the end of the input.
    bool readLine(std::string& line)
    {
        line.clear();
        for (;;) {
            if (pos_ == limit_ && !refill())
                return false;
            const char* start = buffer_.data() + pos_;
            const void* nl = memchr(start, '\n', static_cast<size_t>(limit_ - pos_));
            int take = nl ? static_cast<int>(static_cast<const char*>(nl) - start) : limit_ - pos_;
            line.append(start, static_cast<size_t>(take));
            pos_ += take;
            if (nl) {
                pos_++;
                return true;
            }
        }
    }

    // Up to n bytes: buffered ones first, else one read of the socket; 0 at the end.
    int read(char* out, int n)
    {
        if (pos_ < limit_) {
            int take = std::min(n, limit_ - pos_);
            memcpy(out, buffer_.data() + pos_, static_cast<size_t>(take));
            pos_ += take;
            return take;
        }
        ssize_t k;
        do {
            k = ::read(fd_, out, static_cast<size_t>(n));
        } while (k < 0 && errno == EINTR);
        return k > 0 ? static_cast<int>(k) : 0;
    }

    // Fills out with n bytes unless the input ends first; the count.
    int readFully(char* out, int n)
    {
        int got = 0;
        while (got < n) {
            int k = read(out + got, n - got);
            if (k == 0)
                break;
            got += k;
        }
        return got;
    }

private:
    bool refill()
    {
        pos_ = limit_ = 0;
        limit_ = read(buffer_.data(), LineBufferBytes);
        return limit_ > 0;
    }

    int fd_;
    std::vector<char> buffer_;
    int pos_, limit_;
};

// Copies n bytes (all there are when n < 0) of c into out, a filled piece at a time.
bool copy(Connection& c, int out, std::vector<char>& piece, long long n)
{
    while (n != 0) {
        int want = n < 0 || n > Piece ? Piece : static_cast<int>(n);
        int got = c.readFully(piece.data(), want);
        if (got > 0 && !writeAll(out, piece.data(), static_cast<size_t>(got)))
            return false;
        if (got < want)
            return n < 0;
        if (n > 0)
            n -= got;
    }
    return true;
}

void receive(int fd, bool pieces, const std::string& path)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> piece(Piece);
    Connection c(fd);
    if (!pieces) {
        copy(c, out, piece, -1);
    } else {
        std::string line;
        const std::string word = "putFileContinue ";
        while (c.readLine(line) && line.compare(0, word.size(), word) == 0) {
            long long n = std::atoll(line.c_str() + word.size());
            if (n <= 0 || !copy(c, out, piece, n))
                break;
            if (send(fd, Reply, sizeof Reply - 1, MSG_NOSIGNAL) != sizeof Reply - 1)
                break;
        }
    }
    close(out);
    close(fd);
    report("closed\n");
    // Not part of any clock: the sender's stopped at the last reply or at "closed".
    unlink(path.c_str());
    report("removed\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (strcmp(argv[1], "stream") != 0 && strcmp(argv[1], "pieces") != 0)) {
        fprintf(stderr, "usage: PlainReceiver stream|pieces DIR\n");
        return 2;
    }
    bool pieces = strcmp(argv[1], "pieces") == 0;
    std::string dir = argv[2];
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), length) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        perror("PlainReceiver: listen");
        return 1;
    }
    report((std::to_string(ntohs(a.sin_port)) + "\n").c_str());
    std::vector<std::thread> threads;
    int served = 0;
    for (;;) {
        struct pollfd p[2] = {{listener, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            break;
        // The benchmark closed its end (or went away).
        if (p[1].revents)
            break;
        if (!(p[0].revents & POLLIN))
            continue;
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::string path = dir + "/plain" + std::to_string(served++);
        threads.emplace_back(receive, fd, pieces, path);
    }
    for (std::thread& t : threads)
        t.join();
    close(listener);
    return 0;
}
