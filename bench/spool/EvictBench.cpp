// Benchmark of an upload into a spool at its limit beside the same upload into a spool
// with room, both through the real daemon over loopback. Both spools hold the same
// older sessions (the size of the project in all, in sessions of --old-mib MiB each);
// the one at its limit has maxMBytesInSpoolDir set to exactly that, so every byte of
// the project needs room that an older session gives, while the other has a limit far
// above. Each run starts its daemon on a freshly filled spool, the dirty pages written
// out first; the clock runs from the first byte of the first piece to the reply to the
// last one ("putFileContinue" pieces of 1 MiB, replies read alongside), login and
// session set-up outside. Runs of the two sides alternate, which goes first too.
//
// Usage: EvictBench [--mib N] [--old-mib N] [--runs N] [--reserved-mib N] (reservedMBytes,
// the room the store keeps free ahead of need; 10 as shipped). Talks only to 127.0.0.1, every
// wait is bounded, and it stops only the daemons it started.
#include "DaemonHarness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const int Piece = 1 << 20;
const int ReplyMillis = 120000;

// The bytes of every piece, and of the older sessions' files.
const std::string& payload()
{
    static const std::string bytes(Piece, 'e');
    return bytes;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;
}

// Empties spool and fills it with count sessions of mib MiB each, as an earlier run
// of the daemon would have left them: a data file and an info file, the oldest first.
bool fillSpool(const std::string& spool, int count, int mib)
{
    nftw(spool.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    mkdir(spool.c_str(), 0755);
    for (int i = 0; i < count; i++) {
        std::string dir = spool + "/old-" + std::to_string(i);
        if (mkdir(dir.c_str(), 0755) != 0 || mkdir((dir + "/track001").c_str(), 0755) != 0)
            return false;
        int fd = open((dir + "/track001/data.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        bool ok = true;
        for (int m = 0; ok && m < mib; m++)
            ok = write(fd, payload().data(), Piece) == Piece;
        close(fd);
        FILE* info = fopen((dir + "/Pyxserver.info").c_str(), "w");
        if (!ok || !info)
            return false;
        fprintf(info, "sizeInKBytes=%d\nfiles=1\ntracks=1\n", mib * 1024);
        fclose(info);
        struct timeval t[2] = {{1000000 + i, 0}, {1000000 + i, 0}};
        utimes(dir.c_str(), t);
    }
    return true;
}

// Uploads mib MiB as one file into a new session; seconds from the first byte to the
// last reply, or -1 when the daemon failed.
double upload(int port, int mib)
{
    TestClient c(port);
    std::vector<std::string> lines;
    if (!c.openProtocol(lines) || c.ask("setProtocol 3") != "OK " ||
        c.ask("login bench pw") != "OK LOGIN completed" || c.ask("newSession project") != "OK " ||
        c.ask("putFileStart big.bin") != "OK file created")
        return -1;
    std::string head = "putFileContinue " + std::to_string(Piece) + "\n";
    Clock::time_point start = Clock::now();
    std::atomic<bool> repliesOk{true};
    std::thread replies([&] {
        std::vector<std::string> r;
        for (int i = 0; i < mib && repliesOk; i++)
            repliesOk = c.readReply(r, ReplyMillis) && r.back() == "OK file continued";
        if (!repliesOk && !r.empty())
            fprintf(stderr, "reply: %s\n", r.back().c_str());
    });
    bool ok = true;
    for (int i = 0; ok && i < mib; i++)
        ok = c.sendRaw(head) && c.sendRaw(payload());
    replies.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ok = ok && repliesOk && c.ask("putFileEnd 644 0") == "OK file closed" &&
        c.ask("closeSession") == "OK ";
    c.ask("quit");
    return ok ? seconds : -1;
}

struct Side {
    const char* name;
    DaemonHarness* daemon;
    std::vector<double> rates; // MiB/s
};

} // namespace

int main(int argc, char** argv)
{
    int mib = 300, oldMib = 10, runs = 5, reservedMib = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--mib"))
            mib = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--old-mib"))
            oldMib = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--runs"))
            runs = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--reserved-mib"))
            reservedMib = atoi(argv[i + 1]);
    }
    if (mib < 1 || oldMib < 1 || runs < 1 || reservedMib < 0) {
        fprintf(
            stderr, "usage: EvictBench [--mib N] [--old-mib N] [--runs N] [--reserved-mib N]\n");
        return 2;
    }
    int count = std::max(1, mib / oldMib);
    auto options = [&](int limitMib) {
        DaemonHarness::Options o;
        o.items = {{"logLevel", "2"}, {"maxMBytesPerSession", "2047"},
            {"maxMBytesInSpoolDir", std::to_string(limitMib)},
            {"reservedMBytes", std::to_string(reservedMib)}, {"removeSessions", "on"}};
        o.accounts.push_back({"bench", "pw"});
        o.beforeStart = [count, oldMib](DaemonHarness& h) {
            if (!fillSpool(h.path("spool"), count, oldMib))
                fprintf(stderr, "cannot fill %s\n", h.path("spool").c_str());
            sync();
        };
        return o;
    };
    DaemonHarness atLimit(options(count * oldMib));
    DaemonHarness withRoom(options(100000));
    Side sides[] = {{"at its limit", &atLimit, {}}, {"with room", &withRoom, {}}};
    printf("uploading %d MiB into a spool of %d older sessions of %d MiB, reservedMBytes %d, "
           "%d runs each\n",
        mib, count, oldMib, reservedMib, runs);
    bool ok = true;
    for (int k = 0; k < runs && ok; k++) {
        for (int s = 0; s < 2 && ok; s++) {
            Side& side = sides[(s + k) % 2];
            if (!side.daemon->start()) {
                fprintf(stderr, "the daemon (%s) did not start\n", side.name);
                return 1;
            }
            double seconds = upload(side.daemon->port(), mib);
            side.daemon->stop();
            ok = seconds > 0;
            if (ok)
                side.rates.push_back(mib / seconds);
            else
                fprintf(stderr, "the upload (%s) failed\n", side.name);
        }
    }
    if (!ok)
        return 1;
    for (Side& side : sides)
        std::sort(side.rates.begin(), side.rates.end());
    auto median = [](const std::vector<double>& v) { return v[v.size() / 2]; };
    for (const Side& side : sides)
        printf("  %-13s %7.0f / %7.0f / %7.0f MiB/s (min/median/max)\n", side.name,
            side.rates.front(), median(side.rates), side.rates.back());
    printf("ratio of medians, at its limit / with room: %.2f (goal >= 0.80)\n",
        median(sides[0].rates) / median(sides[1].rates));
    return 0;
}
