// Benchmark of uploads into the spool over loopback, beside a plain receiver that
// reads the same bytes from a socket and writes them to a file in the same directory:
// one client sending 1 GiB as "putFileContinue" pieces of 1 MiB into one file, then 8
// clients at once; and the conversion of a 60-minute WAV sent with "putTrack", beside
// sox alone on the same file.
//
// Usage: UploadBench [--mib N] [--clients-mib N] [--minutes N]. Talks only to
// 127.0.0.1, every wait is bounded, and it stops only the daemon and the sox it started.
#include "DaemonHarness.h"
#include "support/WavFiles.h"

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
const int Piece = 1 << 20;
const int ReplyMillis = 60000;

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

int connectTo(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char* bytes, size_t n)
{
    while (n > 0) {
        ssize_t k = send(fd, bytes, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        bytes += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// The plain receiver: accepts connections and writes everything each one sends to a
// file of its own in dir, 64 KiB at a time.
class PlainReceiver {
public:
    PlainReceiver(const std::string& dir) : dir_(dir)
    {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        struct sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, (struct sockaddr*)&a, sizeof a);
        socklen_t len = sizeof a;
        getsockname(listen_, (struct sockaddr*)&a, &len);
        port_ = ntohs(a.sin_port);
        listen(listen_, 64);
    }
    ~PlainReceiver() { close(listen_); }
    int port() const { return port_; }

    // Serves n connections, each on its own thread, until each ends.
    void serve(int n)
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < n; i++) {
            int fd = accept(listen_, nullptr, nullptr);
            threads.emplace_back([this, fd, i] {
                std::string path = dir_ + "/plain" + std::to_string(i);
                int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                std::vector<char> buf(65536);
                ssize_t k;
                while ((k = read(fd, buf.data(), buf.size())) > 0)
                    if (write(out, buf.data(), static_cast<size_t>(k)) != k)
                        break;
                close(out);
                // The client's clock stops when the connection ends; removing the
                // file is not part of the upload (the daemon's sessions go after it too).
                close(fd);
                unlink(path.c_str());
            });
        }
        for (std::thread& t : threads)
            t.join();
    }

private:
    std::string dir_;
    int listen_;
    int port_;
};

// The bytes of one upload: the same for the daemon and the plain receiver.
const std::string& payload()
{
    static std::string bytes = [] {
        std::string b(Piece, '\0');
        for (int i = 0; i < Piece; i++)
            b[i] = static_cast<char>((i * 131) ^ (i >> 9));
        return b;
    }();
    return bytes;
}

// One client of the daemon: logs in, opens a session, uploads mib pieces; seconds.
// Pipelined, a second thread reads the replies while the pieces go out (the protocol
// allows it); otherwise each piece waits for its reply.
double uploadToDaemon(int port, const std::string& user, int mib, bool pipelined, bool* ok)
{
    TestClient c(port);
    std::vector<std::string> lines;
    *ok = c.openProtocol(lines);
    auto ask = [&](const std::string& line) {
        return c.sendLine(line) && c.readReply(lines, ReplyMillis) ? lines.back() : std::string("<no reply>");
    };
    *ok = *ok && ask("setProtocol 3") == "OK " && ask("login " + user + " pw") == "OK LOGIN completed" &&
          ask("newSession bench") == "OK " && ask("putFileStart big.bin") == "OK file created";
    std::string head = "putFileContinue " + std::to_string(Piece) + "\n";
    Clock::time_point t = Clock::now();
    std::atomic<bool> repliesOk{true};
    std::thread replies;
    if (pipelined)
        replies = std::thread([&] {
            std::vector<std::string> r;
            for (int i = 0; i < mib && repliesOk; i++)
                repliesOk = c.readReply(r, ReplyMillis) && r.back() == "OK file continued";
        });
    for (int i = 0; *ok && i < mib; i++) {
        *ok = sendAll(c.fd(), head.data(), head.size()) && sendAll(c.fd(), payload().data(), payload().size());
        if (!pipelined)
            *ok = *ok && c.readReply(lines, ReplyMillis) && lines.back() == "OK file continued";
    }
    if (replies.joinable())
        replies.join();
    *ok = *ok && repliesOk && ask("putFileEnd 644 0") == "OK file closed";
    double seconds = secondsSince(t);
    *ok = *ok && ask("closeSession") == "OK ";
    ask("quit");
    return seconds;
}

// The same bytes, command lines included, to the plain receiver; seconds.
double uploadToPlain(int port, int mib)
{
    int fd = connectTo(port);
    std::string head = "putFileContinue " + std::to_string(Piece) + "\n";
    Clock::time_point t = Clock::now();
    for (int i = 0; i < mib; i++)
        if (!sendAll(fd, head.data(), head.size()) || !sendAll(fd, payload().data(), payload().size()))
            break;
    shutdown(fd, SHUT_WR);
    char b;
    while (read(fd, &b, 1) > 0) {
    }
    double seconds = secondsSince(t);
    close(fd);
    return seconds;
}

// Runs clients uploads at once, to the daemon or to the plain receiver; MiB/s in all.
double run(int clients, int mib, int daemonPort, PlainReceiver* plain, bool* ok, bool pipelined = true)
{
    std::vector<std::thread> threads;
    std::atomic<bool> allOk{true};
    std::thread server;
    if (plain)
        server = std::thread([plain, clients] { plain->serve(clients); });
    Clock::time_point t = Clock::now();
    for (int i = 0; i < clients; i++)
        threads.emplace_back([&, i] {
            if (plain) {
                uploadToPlain(plain->port(), mib);
            } else {
                bool one = false;
                uploadToDaemon(daemonPort, "user" + std::to_string(i), mib, pipelined, &one);
                if (!one)
                    allOk = false;
            }
        });
    for (std::thread& th : threads)
        th.join();
    double seconds = secondsSince(t);
    if (server.joinable())
        server.join();
    *ok = allOk;
    return clients * mib / seconds;
}

// Writes a CD-audio WAV of the given minutes (a tone) to path; its size.
size_t writeWAV(const std::string& path, int minutes)
{
    uint32_t frames = static_cast<uint32_t>(minutes) * 60 * 44100;
    std::string h = audio::wavHeader(1, 2, 44100, 16, frames * 4);
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(h.data(), 1, h.size(), f);
    std::string second;
    for (int i = 0; i < 44100; i++) {
        int v = static_cast<int>(12000 * std::sin(2 * M_PI * 440.0 * i / 44100));
        audio::put16(second, v);
        audio::put16(second, v);
    }
    for (uint32_t s = 0; s < frames / 44100; s++)
        fwrite(second.data(), 1, second.size(), f);
    fclose(f);
    return h.size() + static_cast<size_t>(frames) * 4;
}

// sox alone on the file, output into a file beside it; seconds.
double soxAlone(const std::string& in, const std::string& out)
{
    const char* argv[] = {"/usr/bin/sox", "-t", ".wav", "-", "-t", ".raw", "-r", "44100", "-b", "16",
                          "-e", "signed-integer", "-c", "2", "-", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Clock::time_point t = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status;
    waitpid(pid, &status, 0);
    double seconds = secondsSince(t);
    posix_spawn_file_actions_destroy(&actions);
    unlink(out.c_str());
    return seconds;
}

// The file sent with "putTrack" through the daemon's converter; seconds to the reply.
double trackThroughDaemon(int port, const std::string& path, size_t size, bool* ok)
{
    TestClient c(port);
    std::vector<std::string> lines;
    *ok = c.openProtocol(lines);
    auto ask = [&](const std::string& line) {
        return c.sendLine(line) && c.readReply(lines, ReplyMillis) ? lines.back() : std::string("<no reply>");
    };
    *ok = *ok && ask("setProtocol 3") == "OK " && ask("login user0 pw") == "OK LOGIN completed" &&
          ask("newSession audio") == "OK ";
    int fd = open(path.c_str(), O_RDONLY);
    std::string head = "putTrack " + std::to_string(size) + " wav\n";
    Clock::time_point t = Clock::now();
    *ok = *ok && sendAll(c.fd(), head.data(), head.size());
    std::vector<char> buf(1 << 20);
    ssize_t k;
    while (*ok && (k = read(fd, buf.data(), buf.size())) > 0)
        *ok = sendAll(c.fd(), buf.data(), static_cast<size_t>(k));
    close(fd);
    *ok = *ok && c.readReply(lines, 600000) && lines.back() == "OK track stored";
    *ok = *ok && ask("closeSession") == "OK ";  // writes the header
    double seconds = secondsSince(t);
    ask("quit");
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    int mib = 1024, clientsMib = 256, minutes = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--mib"))
            mib = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--clients-mib"))
            clientsMib = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--minutes"))
            minutes = atoi(argv[i + 1]);
    }
    DaemonHarness::Options o;
    o.items = {{"logLevel", "2"},           {"maxMBytesPerSession", "2047"}, {"maxMBytesInSpoolDir", "100000"},
               {"reservedMBytes", "0"},     {"removeSessions", "on"},        {"maxOpenSessions", "16"},
               {"maxOpenConnections", "32"}};
    for (int i = 0; i < 8; i++)
        o.accounts.push_back({"user" + std::to_string(i), "pw"});
    DaemonHarness h(o);
    if (!h.start()) {
        fprintf(stderr, "the daemon did not start\n");
        return 1;
    }
    PlainReceiver plain(h.path("spool"));
    bool ok = true;
    bool allOk = true;

    // Warm up both paths, then alternate so that neither gets the better page cache.
    run(1, 64, h.port(), nullptr, &ok);
    run(1, 64, 0, &plain, &ok);
    // Each figure is the best of five runs, daemon and plain receiver taking turns,
    // with the dirty pages of the run before written out first: the machine is shared
    // and the page cache remembers.
    auto best = [&](int clients, int each, bool toDaemon, bool pipelined, bool* good) {
        double top = 0;
        for (int k = 0; k < 5; k++) {
            sync();
            bool one = true;
            double rate = toDaemon ? run(clients, each, h.port(), nullptr, &one, pipelined)
                                   : run(clients, each, 0, &plain, &one);
            *good = *good && one;
            top = std::max(top, rate);
        }
        return top;
    };
    for (bool pipelined : {true, false}) {
        const char* how = pipelined ? "replies read alongside" : "each piece waits for its reply";
        bool ok1 = true, ok8 = true;
        double daemon1 = best(1, mib, true, pipelined, &ok1);
        double plain1 = best(1, mib, false, pipelined, &ok);
        printf("1 client, %d MiB in 1 MiB pieces (%s): daemon %.0f MiB/s, plain receiver %.0f MiB/s, ratio %.2f%s\n",
               mib, how, daemon1, plain1, daemon1 / plain1, ok1 ? "" : " (daemon replies FAILED)");
        double daemon8 = best(8, clientsMib, true, pipelined, &ok8);
        double plain8 = best(8, clientsMib, false, pipelined, &ok);
        printf("8 clients, %d MiB each (%s): daemon %.0f MiB/s, plain receiver %.0f MiB/s, ratio %.2f%s\n",
               clientsMib, how, daemon8, plain8, daemon8 / plain8, ok8 ? "" : " (daemon replies FAILED)");
        fflush(stdout);
        allOk = allOk && ok1 && ok8;
    }

    std::string wav = h.path("export/long.wav");
    size_t size = writeWAV(wav, minutes);
    double sox = 1e9, track = 1e9;
    bool okTrack = true;
    for (int k = 0; k < 3; k++) {
        sync();
        sox = std::min(sox, soxAlone(wav, h.path("spool/sox.raw")));
        sync();
        bool one = false;
        track = std::min(track, trackThroughDaemon(h.port(), wav, size, &one));
        okTrack = okTrack && one;
    }
    printf("%d-minute WAV (%zu bytes): putTrack through the daemon %.2f s, sox alone %.2f s, ratio %.2f%s\n",
           minutes, size, track, sox, track / sox, okTrack ? "" : " (FAILED)");
    unlink(wav.c_str());
    h.stop();
    return allOk && okTrack ? 0 : 1;
}
