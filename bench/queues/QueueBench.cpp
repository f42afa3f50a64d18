// The writer queues under a crowd: 200 sessions queued on 4 writers, each polling its
// rank once a second as a waiting session does. Prints the cost of one getRank beside
// a plain scan of one queue of the same 200 ids, and the CPU the polling takes per
// second of wall time (goal: under 1% of one core).
//
//   QueueBench [sessions] [writers] [seconds]
#include "queues/WriterQueues.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

double cpuSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Nanoseconds per call of rank(id) over the ids, best of 5 rounds.
template<typename F> double nanosPerCall(int sessions, F rank)
{
    const int calls = 200000;
    double best = 1e18;
    volatile int sink = 0;
    for (int round = 0; round < 5; round++) {
        double start = nowSeconds();
        for (int i = 0; i < calls; i++)
            sink = sink + rank(100 * (1 + i % sessions));
        double nanos = (nowSeconds() - start) * 1e9 / calls;
        if (nanos < best)
            best = nanos;
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    int sessions = argc > 1 ? atoi(argv[1]) : 200;
    int writers = argc > 2 ? atoi(argv[2]) : 4;
    int seconds = argc > 3 ? atoi(argv[3]) : 5;
    std::vector<WriterEntry> entries(writers);
    for (WriterEntry& e : entries)
        e.maxSpeed[WriterEntry::CD_R] = 8;
    WriterQueues queues(entries.data(), writers);
    Queue plain;
    for (int s = 1; s <= sessions; s++) {
        queues.addToWriters(100 * s, String("CD-R"), 0);
        plain.add(100 * s);
    }

    double writerRank = nanosPerCall(sessions, [&](int id) { return queues.getRank(id); });
    double plainRank = nanosPerCall(sessions, [&](int id) { return plain.getRank(id); });
    printf("getRank, %d sessions on %d writers: %.0f ns; one plain queue: %.0f ns (%.1fx)\n",
        sessions, writers, writerRank, plainRank, writerRank / plainRank);

    // Every session polls once a second, spread over the second as real sessions are.
    std::atomic<bool> stop{false};
    std::atomic<long> polls{0};
    std::vector<std::thread> pollers;
    for (int s = 1; s <= sessions; s++) {
        pollers.emplace_back([&, s] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 * s / sessions));
            while (!stop.load()) {
                queues.getRank(100 * s);
                polls++;
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        });
    }
    // Measured once every poller runs, so starting 200 threads does not count.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    double cpuStart = cpuSeconds(), wallStart = nowSeconds();
    long pollsStart = polls.load();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double cpu = cpuSeconds() - cpuStart, wall = nowSeconds() - wallStart;
    long measured = polls.load() - pollsStart;
    stop = true;
    for (std::thread& t : pollers)
        t.join();
    printf("polling: %ld polls in %.1f s, CPU %.3f%% of one core (wake-ups included); the getRank "
           "calls "
           "alone %.4f%%\n",
        measured, wall, cpu * 100 / wall, measured * writerRank * 1e-9 * 100 / wall);
    return 0;
}
