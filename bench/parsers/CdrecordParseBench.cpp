// Benchmark of cdrecord's line hook: lines per second through Cdrecord::readLine on a
// generated write log (progress lines with a block of sense lines now and then), beside
// the bare LineReader and the base Process::readLine on the same bytes from the same
// kind of child (cat of the log file). Goal: the parser costs at most 2x the bare line
// reading.
//
// Usage: CdrecordParseBench [--mb N] (default 700). Works in a temporary folder it removes.
#include "foundation/Exception.h"
#include "parsers/CdrecordOutput.h"
#include "tools/Cdrecord.h"
#include "tools/LineReader.h"
#include "tools/Process.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A write log of about mb megabytes: tracks of 700 MB, one progress line per MB written
// as cdrecord prints them ("\r" ends each), and a failed command every 1000 lines.
long long writeLog(const std::string& path, long long mb)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        return -1;
    fputs("Blocks total: 359849 Blocks current: 359849 Blocks remaining: 1649\n"
          "Starting to write CD/DVD at speed  16.0 in real TAO mode for single session.\n",
        f);
    long long bytes = 0, lines = 0, target = mb * 1000000;
    char line[200];
    for (int track = 1; bytes < target; track++) {
        int n = snprintf(line, sizeof line, "Track %02d: data   700 MB        \n", track % 100);
        fwrite(line, 1, n, f);
        bytes += n;
        for (int written = 0; written <= 700 && bytes < target; written++) {
            n = snprintf(line, sizeof line,
                "\rTrack %02d: %4d of  700 MB written (fifo %3d%%) [buf  99%%]  16.0x.",
                track % 100, written, 90 + written % 11);
            fwrite(line, 1, n, f);
            bytes += n;
            if (++lines % 1000 == 0) {
                const char* sense =
                    "\nCDB:  2A 00 00 00 12 34 00 00 1F 00\nstatus: 0x2 (CHECK CONDITION)\n"
                    "Sense Key: 0x3 Medium Error, Segment 0\n"
                    "Sense Code: 0x0C Qual 0x00 (write error) Fru 0x0\n"
                    "cmd finished after 0.012s timeout 40s\n";
                fputs(sense, f);
                bytes += strlen(sense);
            }
        }
        fputs("\n", f);
        bytes++;
    }
    fclose(f);
    return bytes;
}

// The reading thread's own processor time: the machine may be busy with other work, and
// the child that writes the pipe is not what is measured.
double cpuSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Figure {
    long long lines = 0;
    double seconds = 0; // processor time of the reading thread
    double wall = 0;
    double perSecond() const { return seconds > 0 ? lines / seconds : 0; }
};

struct Timer {
    Clock::time_point wall = Clock::now();
    double cpu = cpuSeconds();
    void stop(Figure& f) const
    {
        f.seconds = cpuSeconds() - cpu;
        f.wall = std::chrono::duration<double>(Clock::now() - wall).count();
    }
};

Figure bare(const std::string& log)
{
    Process cat("/bin/cat");
    cat.addArg("%s", log.c_str());
    cat.start();
    LineReader reader(cat.getOutputFd());
    Figure f;
    Timer t;
    while (reader.next(0))
        f.lines++;
    t.stop(f);
    cat.getResult();
    return f;
}

template<class P> Figure hook(P& p)
{
    Figure f;
    p.start();
    Timer t;
    while (p.readLine(0))
        f.lines++;
    t.stop(f);
    p.getResult();
    return f;
}

void print(const char* name, const Figure& f, const Figure& base)
{
    printf(
        "%-22s %9lld lines  cpu %6.3f s (wall %6.3f s)  %10.0f lines/s  %5.2fx the bare reader\n",
        name, f.lines, f.seconds, f.wall, f.perSecond(),
        base.seconds > 0 ? f.seconds / base.seconds : 0);
}

} // namespace

int main(int argc, char** argv)
{
    long long mb = 700;
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "--mb") == 0)
            mb = atoll(argv[i + 1]);
    char pattern[] = "/tmp/pyxparsebench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    std::string dir = pattern, log = dir + "/write.log", script = dir + "/cdrecord";
    long long bytes = writeLog(log, mb);
    // Stands in for cdrecord: ignores its arguments and prints the log where cdrecord
    // prints everything, on standard error.
    FILE* s = fopen(script.c_str(), "w");
    fprintf(s, "#!/bin/sh\nexec cat '%s' >&2\n", log.c_str());
    fclose(s);
    chmod(script.c_str(), 0755);
    printf("write log: %lld bytes\n", bytes);

    int status = 0;
    try {
        // The first run warms the page cache for the others.
        bare(log);
        Figure base = bare(log);
        Process plain("/bin/cat");
        plain.addArg("%s", log.c_str());
        Figure process = hook(plain);
        DiscInfo disc;
        Cdrecord cdrecord(script.c_str(), "/dev/sr0", &disc);
        Figure parsed = hook(cdrecord);
        print("LineReader::next", base, base);
        print("Process::readLine", process, base);
        print("Cdrecord::readLine", parsed, base);
        int written, total;
        cdrecord.getProgress(&written, &total);
        printf("parsed: %d of %d MB, first error \"%s\"\n", written, total,
            cdrecord.errorText() ? cdrecord.errorText()->cText() : "");
    } catch (Exception* e) {
        fprintf(stderr, "CdrecordParseBench: %s\n", e->getMessage().cText());
        delete e;
        status = 1;
    }
    unlink(log.c_str());
    unlink(script.c_str());
    rmdir(dir.c_str());
    return status;
}
