// Benchmark of uploads into the spool over loopback, beside the plain receiver (a
// process of its own, support/PlainReceiver.h) that reads the same lines and bytes from
// a socket as the daemon does, in the daemon's pieces, writes them to a file in the same
// directory and answers each piece as the daemon does. Both clocks run from the first
// byte of the first piece to the last piece's reply (the daemon's login and session
// removal are outside): one client sending 1 GiB as "putFileContinue" pieces of 1 MiB
// into one file, then 8 clients at once; and the conversion of a 60-minute WAV sent
// with "putTrack", beside sox alone on the same file.
//
// Usage: UploadBench [--mib N] [--clients-mib N] [--minutes N (0: no WAV)] [--runs N].
// Talks only to 127.0.0.1, every wait is bounded, and it stops only the daemon, the
// plain receiver and the sox it started.
#include "DaemonHarness.h"
#include "support/PlainReceiver.h"
#include "support/WavFiles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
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

// Lets a number of threads go on together once all have arrived.
class Gate {
public:
    explicit Gate(int count) : count_(count) { }
    void arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--count_ <= 0)
            open_.notify_all();
        else
            open_.wait(lock, [this] { return count_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    int count_;
};

// The clock of one upload: from the first byte of the first piece to the reply to
// the last one.
struct Span {
    Clock::time_point start, end;
};

// Sends mib pieces as "putFileContinue" on client and reads their replies: with
// pipelined on a second thread while the pieces go out (the protocol allows it),
// otherwise each piece waits for its reply. Waits at gate before the first byte.
bool sendPieces(TestClient& c, int mib, bool pipelined, Gate& gate, Span* span)
{
    std::string head = "putFileContinue " + std::to_string(Piece) + "\n";
    std::vector<std::string> lines;
    gate.arriveAndWait();
    span->start = Clock::now();
    std::atomic<bool> repliesOk{true};
    std::thread replies;
    if (pipelined)
        replies = std::thread([&] {
            std::vector<std::string> r;
            for (int i = 0; i < mib && repliesOk; i++)
                repliesOk = c.readReply(r, ReplyMillis) && r.back() == "OK file continued";
        });
    bool ok = true;
    for (int i = 0; ok && i < mib; i++) {
        ok = sendAll(c.fd(), head.data(), head.size()) &&
            sendAll(c.fd(), payload().data(), payload().size());
        if (!pipelined)
            ok = ok && c.readReply(lines, ReplyMillis) && lines.back() == "OK file continued";
    }
    if (replies.joinable())
        replies.join();
    span->end = Clock::now();
    return ok && repliesOk;
}

// The two gates of a run: all clients start together, and none closes its file or
// session before all are done, so that no removal falls inside another one's clock.
struct Gates {
    explicit Gates(int clients) : start(clients), done(clients) { }
    Gate start, done;
};

// One client of the daemon: logs in, opens a session and a file (before the clock),
// uploads, then closes the file and the session (after it).
bool uploadToDaemon(
    int port, const std::string& user, int mib, bool pipelined, Gates& gates, Span* span)
{
    TestClient c(port);
    std::vector<std::string> lines;
    bool ok = c.openProtocol(lines);
    auto ask = [&](const std::string& line) {
        return c.sendLine(line) && c.readReply(lines, ReplyMillis) ? lines.back()
                                                                   : std::string("<no reply>");
    };
    ok = ok && ask("setProtocol 3") == "OK " &&
        ask("login " + user + " pw") == "OK LOGIN completed" && ask("newSession bench") == "OK " &&
        ask("putFileStart big.bin") == "OK file created";
    bool sent = sendPieces(c, mib, pipelined, gates.start, span);
    gates.done.arriveAndWait();
    ok = ok && sent && ask("putFileEnd 644 0") == "OK file closed" && ask("closeSession") == "OK ";
    ask("quit");
    return ok;
}

// Runs clients uploads at once, to the daemon or to the plain receiver; MiB/s in all,
// from the first client's first byte to the last client's last reply.
double run(
    int clients, int mib, int daemonPort, PlainReceiver* plain, bool* ok, bool pipelined = true)
{
    std::vector<std::thread> threads;
    std::vector<Span> spans(clients);
    std::atomic<bool> allOk{true};
    Gates gates(clients);
    for (int i = 0; i < clients; i++)
        threads.emplace_back([&, i] {
            bool one;
            if (plain) {
                TestClient c(plain->port());
                one = sendPieces(c, mib, pipelined, gates.start, &spans[i]);
                gates.done.arriveAndWait();
            } else {
                one = uploadToDaemon(
                    daemonPort, "user" + std::to_string(i), mib, pipelined, gates, &spans[i]);
            }
            if (!one)
                allOk = false;
        });
    for (std::thread& th : threads)
        th.join();
    // Every file of the run removed before the next begins.
    if (plain && !(plain->awaitClosed(clients) && plain->awaitRemoved()))
        allOk = false;
    Clock::time_point first = spans[0].start, last = spans[0].end;
    for (const Span& s : spans) {
        first = std::min(first, s.start);
        last = std::max(last, s.end);
    }
    *ok = allOk;
    return clients * mib / std::chrono::duration<double>(last - first).count();
}

// The median of sorted values.
double median(const std::vector<double>& sorted)
{
    size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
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
    const char* argv[] = {"/usr/bin/sox", "-t", ".wav", "-", "-t", ".raw", "-r", "44100", "-b",
        "16", "-e", "signed-integer", "-c", "2", "-", nullptr};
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
        return c.sendLine(line) && c.readReply(lines, ReplyMillis) ? lines.back()
                                                                   : std::string("<no reply>");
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
    *ok = *ok && ask("closeSession") == "OK "; // writes the header
    double seconds = secondsSince(t);
    ask("quit");
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    int mib = 1024, clientsMib = 256, minutes = 60, runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--mib"))
            mib = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--clients-mib"))
            clientsMib = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--minutes"))
            minutes = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--runs"))
            runs = std::max(1, atoi(argv[i + 1]));
    }
    DaemonHarness::Options o;
    o.items = {{"logLevel", "2"}, {"maxMBytesPerSession", "2047"},
        {"maxMBytesInSpoolDir", "100000"}, {"reservedMBytes", "0"}, {"removeSessions", "on"},
        {"maxOpenSessions", "16"}, {"maxOpenConnections", "32"}};
    for (int i = 0; i < 8; i++)
        o.accounts.push_back({"user" + std::to_string(i), "pw"});
    DaemonHarness h(o);
    if (!h.start()) {
        fprintf(stderr, "the daemon did not start\n");
        return 1;
    }
    PlainReceiver plain(h.path("spool"), PlainReceiver::Pieces);
    if (!plain.ok()) {
        fprintf(stderr, "the plain receiver did not start\n");
        return 1;
    }
    bool ok = true;
    bool allOk = true;

    // Warm up both paths, then alternate so that neither gets the better page cache.
    run(1, 64, h.port(), nullptr, &ok);
    run(1, 64, 0, &plain, &ok);
    // Five runs (--runs) of each side, daemon and plain receiver taking turns (which one goes
    // first alternates), with the dirty pages of the run before written out first: the
    // machine is shared and the page cache remembers. Medians, with min and max.
    auto compare = [&](int clients, int each, bool pipelined, const char* title) {
        std::vector<double> daemon, base;
        bool daemonGood = true, plainGood = true;
        for (int k = 0; k < runs; k++) {
            for (int side = 0; side < 2; side++) {
                bool toDaemon = (side == 0) == (k % 2 == 0);
                sync();
                bool one = true;
                double rate = toDaemon ? run(clients, each, h.port(), nullptr, &one, pipelined)
                                       : run(clients, each, 0, &plain, &one, pipelined);
                (toDaemon ? daemon : base).push_back(rate);
                (toDaemon ? daemonGood : plainGood) &= one;
            }
        }
        std::sort(daemon.begin(), daemon.end());
        std::sort(base.begin(), base.end());
        printf("%s: daemon %.0f/%.0f/%.0f MiB/s, plain receiver %.0f/%.0f/%.0f MiB/s "
               "(min/median/max), "
               "ratio of medians %.2f%s%s\n",
            title, daemon.front(), median(daemon), daemon.back(), base.front(), median(base),
            base.back(), median(daemon) / median(base),
            daemonGood ? "" : " (daemon replies FAILED)",
            plainGood ? "" : " (plain receiver FAILED)");
        fflush(stdout);
        return daemonGood && plainGood;
    };
    for (bool pipelined : {true, false}) {
        const char* how = pipelined ? "replies read alongside" : "each piece waits for its reply";
        char title[160];
        snprintf(title, sizeof title, "1 client, %d MiB in 1 MiB pieces (%s)", mib, how);
        allOk = compare(1, mib, pipelined, title) && allOk;
        snprintf(title, sizeof title, "8 clients, %d MiB each (%s)", clientsMib, how);
        allOk = compare(8, clientsMib, pipelined, title) && allOk;
    }

    if (minutes <= 0) {
        h.stop();
        return allOk ? 0 : 1;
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
    printf("%d-minute WAV (%zu bytes): putTrack through the daemon %.2f s, sox alone %.2f s, ratio "
           "%.2f%s\n",
        minutes, size, track, sox, track / sox, okTrack ? "" : " (FAILED)");
    unlink(wav.c_str());
    h.stop();
    return allOk && okTrack ? 0 : 1;
}
