// The stop that finishes the discs: the steps after SIGTERM.
#include "server/OrderlyStop.h"

#include "config/Config.h"
#include "foundation/Log.h"
#include "foundation/MonotonicClock.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobSettings.h"
#include "server/Lobby.h"
#include "server/ServiceNotify.h"
#include "tools/RunningChildren.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> stopRequested{false};
// The grace of the stop in progress, in seconds.
std::atomic<int> graceSeconds{0};
// Held by the thread that ends the process, for ever.
std::mutex ending;

std::string joined(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& text : texts)
        all += (all.empty() ? "" : ", ") + text;
    return all;
}

// The end, once the copies were let finish or are cut short.
[[noreturn]] void endProcess(const char* copyStatus)
{
    ending.lock();
    RecordPlaces places = JobSettings::read(Config::instance()).records;
    JobRegistry::instance().endForExit(places, copyStatus);
    int killed = RunningChildren::killAll();
    if (killed > 0)
        Log::instance().log(1, String::EMPTY + "stopped " + killed + " running tools");
    Log::instance().log(1, "the server stops");
    // Not exit(): its destructors of the process-wide objects (the writer table among
    // them) would run under the job threads that still use them. Everything the server
    // keeps is written whole as it goes (journal, usage records, log lines); only the
    // standard streams may hold something.
    fflush(nullptr);
    _exit(0);
}

} // namespace

void OrderlyStop::request()
{
    int grace = Config::instance().getActiveInt("stopGraceSeconds");
    if (grace <= 0)
        now();
    graceSeconds.store(grace);
    stopRequested.store(true);
    std::string status = "stopping: no new connections and jobs; waiting up to " +
        std::to_string(grace) + " seconds for the discs being written";
    Log::instance().log(1, status.c_str());
    ServiceNotify::stopping(status);
    JobRegistry::instance().beginStop();
    // Last: with nothing to wait for, the main thread ends the process at once.
    Lobby::requestStop();
}

bool OrderlyStop::requested()
{
    return stopRequested.load();
}

void OrderlyStop::finish()
{
    Log& log = Log::instance();
    const long long deadline = monotonicMillis() + 1000LL * graceSeconds.load();
    long long nextReport = 0;
    for (;;) {
        std::vector<std::string> waits = JobRegistry::instance().stopWaitsFor();
        if (waits.empty()) {
            log.log(1, "stopping: every disc is finished");
            endProcess(JobRegistry::InterruptedByStop);
        }
        long long now = monotonicMillis();
        if (now >= deadline) {
            log.log(1,
                String::EMPTY + "stopping: the grace of " + graceSeconds.load() +
                    " seconds is over, cutting short " + joined(waits).c_str());
            endProcess(JobRegistry::InterruptedByStop);
        }
        if (now >= nextReport) {
            log.log(1,
                String::EMPTY + "stopping: waiting up to " + (int)((deadline - now + 999) / 1000) +
                    " seconds for " + joined(waits).c_str());
            nextReport = now + ReportSeconds * 1000LL;
        }
        usleep(200 * 1000);
    }
}

void OrderlyStop::now()
{
    Log::instance().log(1, "stopping at once");
    endProcess(JobRegistry::InterruptedByStop);
}
