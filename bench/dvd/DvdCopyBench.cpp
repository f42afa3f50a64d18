// Benchmark: the DVD write (growisofs on the fly) and the disc copies (cdrecord -isosize,
// cdrdao on the fly) as the server runs them, each beside the same tool run from a
// shell, against the drive simulator with PYXSIM_SPEEDUP=0. Server and shell runs
// alternate, each after the same preparation (a fresh medium, the input files read once
// so that both find them in the page cache, the last run's disc written back), RUNS
// times each; prints min, median and
// max seconds of both, the ratio of the medians and the server process's peak resident
// memory.
//
//   DvdCopyBench BINDIR [MEGABYTES [RUNS]]   (defaults: 4096 MB for the DVD, at most
//                                            600 for the CD; 5 runs)
#include "config/Config.h"
#include "jobs/JobSettings.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "jobs/DiscCopy.h"
#include "jobs/DvdWrite.h"
#include "jobs/JobReporter.h"
#include "queues/WriterStatus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A session that drops every line.
class QuietSession : public JobReporter {
public:
    BurnOptions& options() override { return options_; }
    const BurnOptions& options() const override { return options_; }
    Session* projectSession() override { return nullptr; }
    JobRequester requester() const override { return JobRequester(); }
    void replyOK(const char*, ...) override { }
    void replyERR(const char*, ...) override { }
    void sendLine(const char*, const char*, ...) override { }
    void sendNumbered(int, int, const char*, int) override { }
    bool isCommandCancelled() override { return false; }
    int waitForClient(int) override { return 0; }
    bool filterCancel(bool, int) override { return false; }
    bool isOffline() const override { return false; }
    void setOffline(bool) override { }
    void sendWriterStatus() override { }
    String* textHook(const String& text) override { return new String(text); }
    MediumPolicy mediumPolicy() const override { return MediumPolicy::Plain; }
    int nextToolRun() override { return 0; }

private:
    BurnOptions options_;
};

std::string bin, root;

void must(const std::string& command)
{
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "failed: %s\n", command.c_str());
        exit(1);
    }
}

void sim(const std::string& command)
{
    must(bin + "/Pyxsim " + command + " >/dev/null");
}

template<typename Run> double seconds(Run run)
{
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Spread {
    double min, median, max;
};

Spread spread(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    size_t n = times.size();
    double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    return Spread{times.front(), median, times.back()};
}

// Runs server and shell in turn, runs times each, with prepare before every run.
template<typename Prepare, typename Server, typename Shell>
void compare(const std::string& what, int runs, Prepare prepare, Server server, Shell shell)
{
    std::vector<double> subject, baseline;
    for (int i = 0; i < runs; i++) {
        // Which goes first alternates too, so that neither always follows the other.
        for (int turn = 0; turn < 2; turn++) {
            bool serverTurn = (turn == 0) == (i % 2 == 0);
            prepare();
            if (serverTurn)
                subject.push_back(seconds(server));
            else
                baseline.push_back(seconds(shell));
        }
    }
    Spread a = spread(subject), b = spread(baseline);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("%-26s server min/median/max %7.2f %7.2f %7.2f s   shell %7.2f %7.2f %7.2f s   "
           "ratio %.3f   (%d runs each)   server peak RSS %ld KB\n",
        what.c_str(), a.min, a.median, a.max, b.min, b.median, b.max, a.median / b.median, runs,
        usage.ru_maxrss);
    fflush(stdout);
}

} // namespace

int run(int argc, char** argv);

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (Exception* e) {
        fprintf(stderr, "DvdCopyBench: %s\n", e->getMessage().cText());
        delete e;
        return 1;
    }
}

int run(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: DvdCopyBench BINDIR [MEGABYTES [RUNS]]\n");
        return 2;
    }
    char* absolute = realpath(argv[1], nullptr);
    bin = absolute ? absolute : argv[1];
    free(absolute);
    int dvdMB = argc > 2 ? atoi(argv[2]) : 4096;
    int runs = argc > 3 ? atoi(argv[3]) : 5;
    if (dvdMB < 64 || runs < 1) {
        fprintf(stderr, "DvdCopyBench: MEGABYTES must be at least 64, RUNS at least 1\n");
        return 2;
    }
    int cdMB = dvdMB < 600 ? dvdMB : 600;
    char pattern[] = "/tmp/pyx-dvdbench-XXXXXX";
    root = mkdtemp(pattern);
    setenv("PYXSIM_DIR", (root + "/room").c_str(), 1);
    setenv("PYXSIM_SPEEDUP", "0", 1);
    setenv("PyxserverConfig", (root + "/config").c_str(), 1);
    std::ofstream(root + "/password") << "bench\n";
    mkdir((root + "/log").c_str(), 0700);
    std::ofstream(root + "/config") << "simulation on\nlogLevel 1\nlogDir " << root << "/log\n"
                                    << "growisofsSimulationPath " << bin << "/growisofs-dummy\n"
                                    << "cdrecordSimulationPath " << bin << "/cdrecord-dummy\n"
                                    << "cdrdaoSimulationPath " << bin << "/cdrdao-dummy\n"
                                    << "mkisofsInternalPath /usr/bin/mkisofs\n";
    Log::instance().configure(1, "", false, (root + "/log").c_str());
    Config::load(String((root + "/config").c_str()));
    // The project: files of 64 MB of pseudo-random bytes (copies, not links: mkisofs
    // writes the data of hard-linked files once).
    must("mkdir -p " + root + "/data && head -c 67108864 /dev/urandom > " + root + "/data/f0");
    for (int i = 1; i < dvdMB / 64; i++)
        must("cp " + root + "/data/f0 " + root + "/data/f" + std::to_string(i));
    sim("reset");
    sim("add dvd-writer");
    sim("add reader");
    sim("add cd-writer");
    QuietSession session;
    JobSettings settings = JobSettings::read(Config::instance());
    WriterStatus& dvd = WriterStatus::slot(0);

    GrowisofsPlan plan;
    plan.mkisofsArgs = {"-R", "-J", "-quiet", "."};
    plan.workingDir.assign((root + "/data").c_str());
    DvdDrive drive{&dvd, String("/dev/sr0"), String(""), &settings, nullptr};
    compare(
        "DVD " + std::to_string(dvdMB) + " MB growisofs", runs,
        [] {
            sim("insert 0 DVD+R");
            // The disc the last run wrote is flushed before, not during, this run.
            must("cat " + root + "/data/* > /dev/null && sync");
        },
        [&] { DvdWrite::growisofs(session, drive, plan); },
        [&] {
            must("cd " + root + "/data && MKISOFS=/usr/bin/mkisofs " + bin +
                "/growisofs-dummy -Z /dev/sr0 -use-the-force-luke=notray -R -J -quiet . "
                ">/dev/null 2>&1");
        });

    // The master: a CD image of cdMB.
    must("rm -rf " + root + "/cd && mkdir " + root + "/cd");
    for (int i = 0; i < cdMB / 64; i++)
        must("cp " + root + "/data/f0 " + root + "/cd/f" + std::to_string(i));
    must("cd " + root + "/cd && mkisofs -quiet -R . > " + root + "/master.iso");
    must("rm -rf " + root + "/cd");
    sim("insert 1 CD-ROM --image " + root + "/master.iso");
    WriterStatus& target = WriterStatus::slot(2);
    CopyDrives drives{&target, String("0,2,0"), String("/dev/sr1"), String("0,1,0"), String(""),
        &settings, nullptr};
    CopyPlan copy;
    copy.speed = 8;
    copy.gracetime = 2;
    for (bool cdrdao : {false, true}) {
        std::string command;
        for (const std::string& arg : cdrdao ? DiscCopy::cdrdaoArguments(copy, drives)
                                             : DiscCopy::cdrecordArguments(copy, drives))
            command += " '" + arg + "'";
        command = bin + (cdrdao ? "/cdrdao-dummy" : "/cdrecord-dummy dev=0,2,0") + command +
            " >/dev/null 2>&1";
        compare(
            cdrdao ? "CD copy cdrdao" : "CD copy cdrecord", runs,
            [] {
                sim("insert 2 CD-R");
                // The simulated master's blocks live in the room's disc file.
                must("cat " + root + "/room/drive1/disc.img > /dev/null && sync");
            },
            [&] {
                if (cdrdao)
                    DiscCopy::cdrdaoCopy(session, drives, copy);
                else
                    DiscCopy::cdrecordCopy(session, drives, copy);
            },
            [&] { must(command); });
    }
    Config::destroy();
    must("rm -rf " + root);
    return 0;
}
