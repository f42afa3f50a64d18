// Benchmark of one store write (16 KiB through Store::write, as a session's upload
// pieces go) with 10 and with 10000 idle session directories in the spool: the store's
// bookkeeping must not grow with the spool.
//
// Usage: StoreWriteBench [--writes N]. Works in a temporary folder it removes.
#include "config/Config.h"
#include "foundation/Log.h"
#include "spool/Session.h"
#include "spool/SessionWaiter.h"
#include "spool/Store.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

class NoWait : public SessionWaiter {
public:
    int waitForSlot(Queue&, int, int) override { return 0; }
};

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

void writeText(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
}

// Microseconds per write with `idle` session directories in a fresh spool.
double microsPerWrite(int idle, int writes)
{
    char pattern[] = "/tmp/pyxstorebench-XXXXXX";
    std::string root = mkdtemp(pattern);
    mkdir((root + "/spool").c_str(), 0700);
    mkdir((root + "/log").c_str(), 0700);
    writeText(root + "/config",
        "spoolDir " + root + "/spool\nlogDir " + root +
            "/log\nlogLevel 1\nmaxMBytesPerSession 2047\nmaxMBytesInSpoolDir 100000\n"
            "reservedMBytes 0\n");
    writeText(root + "/password", "bench\n");
    setenv("PyxserverConfig", (root + "/config").c_str(), 1);
    Config::load(String((root + "/config").c_str()));
    for (int i = 0; i < idle; i++) {
        std::string dir = root + "/spool/idle-" + std::to_string(i);
        mkdir(dir.c_str(), 0700);
        writeText(dir + "/Pyxserver.info", "sizeInKBytes=1\nfiles=1\ntracks=1\n");
    }
    Store::rebuild();
    std::shared_ptr<Store> store = Store::current();
    NoWait wait;
    Session* session = store->createSession(wait, 1, "bench", "s", true);
    std::string path = root + "/spool/bench-s/data";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    static char piece[16384];
    memset(piece, 'w', sizeof piece);
    Clock::time_point t = Clock::now();
    for (int i = 0; i < writes; i++) {
        store->write(piece, sizeof piece, fd);
        // Keep the file in the page cache.
        if ((i & 1023) == 1023 && (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)) {
            perror("StoreWriteBench: truncate");
            exit(1);
        }
    }
    double micros = std::chrono::duration<double, std::micro>(Clock::now() - t).count() / writes;
    close(fd);
    delete session;
    Store::destroyCurrent();
    Config::destroy();
    nftw(root.c_str(), removeEntry, 64, FTW_DEPTH | FTW_PHYS);
    return micros;
}

} // namespace

int main(int argc, char** argv)
{
    int writes = 200000;
    if (argc == 3 && !strcmp(argv[1], "--writes"))
        writes = atoi(argv[2]);
    Log::instance().configure(1, "", false, "/tmp");
    microsPerWrite(10, writes / 10); // warm-up
    double few = microsPerWrite(10, writes);
    double many = microsPerWrite(10000, writes);
    printf(
        "one 16 KiB store write: %.2f us with 10 idle sessions, %.2f us with 10000, ratio %.2f\n",
        few, many, many / few);
    return 0;
}
