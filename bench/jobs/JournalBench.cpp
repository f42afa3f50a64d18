// The job journal's costs: the start-up's reading and settling of a journal with 1000
// finished and 50 unfinished jobs beside an empty one, one journal write (a change of
// state) beside a plain write of the same bytes without sync, and the list that
// listJobs and /status.json make of 200 jobs beside a plain copy of 200 records.
// Interleaved runs; min/median/max of each.
//
//   JournalBench [runs]
#include "foundation/Log.h"
#include "jobs/JobJournal.h"
#include "jobs/JobRegistry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Seconds on the steady clock, which setting the system time does not move. The starting point is
// arbitrary, so only the difference of two calls means anything.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Collects one timing per run, in seconds; print multiplies by scale, so 1e3 shows milliseconds.
// Each statistic sorts its own copy, which leaves values in the order of measurement. All of them
// need at least one value.
struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    void print(const char* what, const char* unit, double scale) const
    {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        std::printf("%-44s min %9.3f  median %9.3f  max %9.3f %s\n", what, v.front() * scale,
            v[v.size() / 2] * scale, v.back() * scale, unit);
    }
    double median() const
    {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        // The middle value, or the upper of the two middle ones for an even count: index 3 of 7
        // values, index 175 of 350.
        return v[v.size() / 2];
    }
    double quantile(double q) const
    {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        // With q 0.99 and 2000 values this is index 1980 of the sorted copy. The min keeps q = 1
        // on the last value instead of one past it.
        return v[std::min(v.size() - 1, (size_t)(q * v.size()))];
    }
};

// Builds a record from its number alone, so repeated runs write the same data. Owners repeat every
// 17 numbers and the writer is 0 to 3.
JobRecord record(int number, bool finished)
{
    JobRecord r;
    r.number = number;
    r.key = std::string(32, 'f');
    r.owner = "user" + std::to_string(number % 17);
    r.peer = "10.0.0." + std::to_string(number % 250);
    r.project = r.owner + "-project";
    r.options = {"setMedium CD-R", "setSpeed 16", "setCopies 2", "setVerify"};
    r.state = finished ? JobState::Done : JobState::Writing;
    r.writers = {number % 4};
    r.copies = 2;
    // An unfinished job has one of its two copies written, and below it gets no end time and an
    // empty final line.
    r.written = finished ? 2 : 1;
    r.submitted = 1800000000 - 3600 + number;
    r.started = r.submitted + 5;
    r.ended = finished ? r.started + 300 : 0;
    r.finalLine = finished ? "OK cdrecord success" : "";
    return r;
}

// Runs a shell command line of the set-up; a failure ends the benchmark.
void must(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "JournalBench: %s failed\n", command.c_str());
        std::exit(1);
    }
}

// Empties the folder and writes the finished jobs first: with 1000 and 50, numbers 1 to 1000 are
// Done and 1001 to 1050 are Writing. With 0 and 0 only the folder is made.
void fill(const std::string& dir, int finished, int unfinished)
{
    must("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
    JobJournal journal(dir);
    for (int n = 1; n <= finished + unfinished; n++)
        journal.write(record(n, n <= finished));
}

} // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char pattern[] = "/tmp/pyx-journal-bench-XXXXXX";
    std::string root = mkdtemp(pattern);
    std::string full = root + "/full", empty = root + "/empty";
    auto quiet = [](const std::string&) {};
    JobRegistry& registry = JobRegistry::instance();

    Figures withJobs, without;
    for (int run = 0; run < runs; run++) {
        // Both folders are rebuilt for every run, so nothing an earlier opening changed in them
        // reaches the next timing.
        fill(full, 1000, 50);
        fill(empty, 0, 0);
        // Flushes the set-up's writes now, so that they do not compete with the timed openings.
        must("sync");
        for (int which = 0; which < 2; which++) {
            // Run 0 opens the full journal first, run 1 the empty one, so neither side always
            // gains from going second.
            bool first = (run + which) % 2 == 0; // interleaved, the order alternating
            const std::string& dir = first ? full : empty;
            // The registry is one shared instance, so it is cleared before each opening, outside
            // the timed part.
            registry.reset();
            double start = now();
            registry.open(dir, quiet);
            (first ? withJobs : without).add(now() - start);
        }
    }
    withJobs.print("start-up, 1000 finished + 50 unfinished jobs", "ms", 1e3);
    without.print("start-up, empty journal", "ms", 1e3);
    std::printf("start-up difference (medians): %.1f ms (goal: at most 1000 ms)\n",
        (withJobs.median() - without.median()) * 1e3);

    // One change of state: the journal's replacement, beside a plain write.
    JobJournal journal(empty);
    JobRecord r = record(1, false);
    std::string text = r.toText();
    Figures journalled, plain;
    // 7 runs give 350 pairs, each a journal write followed at once by a plain one, so both meet
    // the same disk load.
    for (int i = 0; i < 50 * runs; i++) {
        double start = now();
        journal.write(r);
        journalled.add(now() - start);
        start = now();
        // Opening and closing count towards the plain time too; O_TRUNC reuses one file for every
        // pass.
        int fd = open((empty + "/plain").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
        if (fd >= 0) {
            ssize_t written = write(fd, text.data(), text.size());
            (void)written;
            close(fd);
        }
        plain.add(now() - start);
    }
    journalled.print("journal write (new file, sync, rename)", "ms", 1e3);
    plain.print("plain write of the same bytes", "ms", 1e3);
    std::printf("ratio of medians: %.1f; a burn writes its journal about 8 times\n",
        journalled.median() / plain.median());

    // listJobs of 200 running jobs, beside a plain copy of 200 records.
    registry.reset();
    registry.open(empty, quiet);
    std::vector<std::shared_ptr<JobEntry>> jobs;
    for (int i = 0; i < 200; i++)
        jobs.push_back(registry.submit(record(0, false)));
    JobCaller everyone;
    std::vector<JobRecord> copy(200, record(1, false));
    Figures listed, copied;
    for (int i = 0; i < 2000; i++) {
        double start = now();
        // Both vectors live until the end of the pass, so freeing them falls in neither timing.
        std::vector<JobRecord> list = registry.list(everyone, true);
        listed.add(now() - start);
        start = now();
        std::vector<JobRecord> plainCopy = copy;
        copied.add(now() - start);
    }
    listed.print("list of 200 jobs", "ms", 1e3);
    copied.print("plain copy of 200 records", "ms", 1e3);
    std::printf("list p99: %.3f ms (goal: at most 5 ms); ratio of medians %.1f\n",
        listed.quantile(0.99) * 1e3, listed.median() / copied.median());
    registry.reset();
    must("rm -rf '" + root + "'");
    return 0;
}
