// The families of "/metrics", read from the counters of their owners.
#include "pages/MetricsPage.h"

#include "config/Config.h"
#include "config/ConfigErrorRecord.h"
#include "foundation/Exception.h"
#include "foundation/Version.h"
#include "jobs/JobRegistry.h"
#include "jobs/Worker.h"
#include "pages/MetricsText.h"
#include "pages/Status.h"
#include "queues/WriterQueues.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"
#include "service/ConnectionRegistry.h"
#include "service/LoginThrottle.h"
#include "spool/Store.h"
#include "web/HTTPResponse.h"
#include "web/WebRefusals.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// The states a writer's state series name: those of WriterStatus, in its order, and
// Paused.
const int WriterStates[] = {WriterStatus::Free, WriterStatus::Reserved, WriterStatus::Blanking,
    WriterStatus::CreatingImage, WriterStatus::Writing, WriterStatus::Fixating,
    WriterStatus::Verifying, WriterStatus::Reading};

// The state of a writer that the queues pass by, while it holds no job (as
// /status.json shows it).
const char Paused[] = "paused";

// The two state lists share no member: these nine feed the gauge pyxserver_jobs, the four of
// EndStates feed the counter pyxserver_jobs_total. A state missing from both would have no series
// on the page.
const JobState UnfinishedStates[] = {JobState::Queued, JobState::Reserved, JobState::Waiting,
    JobState::Imaging, JobState::Writing, JobState::Fixating, JobState::Verifying,
    JobState::Blanking, JobState::Copying};
const JobState EndStates[] = {
    JobState::Done, JobState::Failed, JobState::Cancelled, JobState::Interrupted};
// Crossed with EndStates this gives 3 x 4 = 12 series of pyxserver_jobs_total.
const JobKind Kinds[] = {JobKind::Burn, JobKind::Blank, JobKind::Copy};

// One entry of the writer table as the labels need it, with the slot its live figures are read
// from. The strings are copies, so a later reload of the table does not alter them; slot is
// borrowed and is not freed here.
struct Writer {
    std::string number;
    std::string type;
    WriterStatus* slot;
};

// Takes the list of writers once, so that the families built from it name the same writers with
// the same types, even when the table is reloaded while the page is being written.
std::vector<Writer> writers()
{
    std::vector<Writer> all;
    WriterTable& table = WriterTable::instance();
    int n = table.getNumWriters();
    // The count is read before the loop and may be out of date by the time an entry is fetched,
    // hence the handler below. MaxWriters bounds the index as well, since it also selects a slot.
    for (int i = 0; i < n && i < WriterTable::MaxWriters; i++) {
        try {
            // Labels count writers from 1 while the table and the slots count from 0: entry 0
            // becomes writer "1".
            all.push_back({std::to_string(i + 1), table.getEntry(i).typeName.cText(),
                &WriterStatus::slot(i)});
        } catch (Exception* e) {
            delete e; // the table shrank under a reload: what is left
            break;
        }
    }
    return all;
}

// Goes over the writers once for each family rather than once in all, because the samples of a
// family have to follow its header without those of another family in between.
void writerFamilies(MetricsText& m)
{
    std::vector<Writer> all = writers();
    m.family(
        "pyxserver_writer_state", "gauge", "1 for the state the writer is in, 0 for the others.");
    for (const Writer& w : all) {
        // Read once, so that the series of one writer are all judged against the same state even
        // if a job moves it on meanwhile.
        int state = w.slot->state.load();
        // A pause counts as a state just while the writer is free. A paused writer that is still
        // writing shows writing = 1 and paused = 0; once it is free it shows free = 0 and paused =
        // 1.
        bool paused = w.slot->paused.load() && state == WriterStatus::Free;
        // Each state gets a sample, zeros included, so a series does not vanish when the writer
        // leaves that state.
        for (int s : WriterStates)
            m.sample("pyxserver_writer_state",
                {{"writer", w.number}, {"type", w.type}, {"state", WriterStatus::stateName(s)}},
                (long long)(!paused && s == state));
        m.sample("pyxserver_writer_state",
            {{"writer", w.number}, {"type", w.type}, {"state", Paused}}, (long long)paused);
    }
    m.family("pyxserver_writer_progress_ratio", "gauge",
        "Progress of the writer's current step, from 0 to 1.");
    for (const Writer& w : all) {
        int percent = w.slot->percent.load();
        // Keeps the ratio within 0 to 1 whatever the slot holds: -1 gives 0, 42 gives 0.42, 130
        // gives 1.
        percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
        // The divisor 100.0 makes this a floating-point division and selects the double overload
        // of sample(); dividing by the integer 100 would give 0 for everything below 100 percent.
        m.sample("pyxserver_writer_progress_ratio", {{"writer", w.number}, {"type", w.type}},
            percent / 100.0);
    }
    m.family("pyxserver_writer_failures_in_a_row", "gauge",
        "Copies the writer failed since the last one it wrote.");
    for (const Writer& w : all)
        m.sample("pyxserver_writer_failures_in_a_row", {{"writer", w.number}, {"type", w.type}},
            (long long)w.slot->failuresInARow.load());
    m.family("pyxserver_writer_copies_total", "counter",
        "Copies the writer ended, by result (dry runs and cancelled copies not counted).");
    // Both results are written for each writer, also when a count is 0, so a rate of failures can
    // be computed from the first scrape on.
    for (const Writer& w : all) {
        m.sample("pyxserver_writer_copies_total",
            {{"writer", w.number}, {"type", w.type}, {"result", "written"}},
            w.slot->copiesWritten.load());
        m.sample("pyxserver_writer_copies_total",
            {{"writer", w.number}, {"type", w.type}, {"result", "failed"}},
            w.slot->copiesFailed.load());
    }
    m.family(
        "pyxserver_writer_written_bytes_total", "counter", "Bytes of the copies the writer wrote.");
    for (const Writer& w : all)
        m.sample("pyxserver_writer_written_bytes_total", {{"writer", w.number}, {"type", w.type}},
            w.slot->writtenBytes.load());
}

void jobFamilies(MetricsText& m)
{
    m.family("pyxserver_queue_jobs", "gauge", "Jobs in the writer's queue.");
    // The shared pointer keeps this set of queues alive through the loop, even if another one
    // becomes current. Without queues the family has its header and no samples.
    if (std::shared_ptr<WriterQueues> queues = WriterQueues::current())
        for (int i = 0; i < queues->getNumOfQueues(); i++)
            m.sample("pyxserver_queue_jobs", {{"writer", std::to_string(i + 1)}},
                (long long)queues->queueLength(i));
    JobRegistry& registry = JobRegistry::instance();
    m.family("pyxserver_jobs", "gauge", "Jobs now in each unfinished state.");
    // The states are asked one after the other, so a job that moves on between two calls may be
    // counted twice or not at all on one page. The sum is therefore an approximation while jobs
    // are running.
    for (JobState s : UnfinishedStates)
        m.sample(
            "pyxserver_jobs", {{"state", JobRecord::stateName(s)}}, (long long)registry.jobsIn(s));
    m.family("pyxserver_jobs_total", "counter", "Jobs ended, by kind and end state.");
    // Combinations that have not occurred yet are written too, with the count the registry gives
    // for them.
    for (JobKind k : Kinds)
        for (JobState s : EndStates)
            m.sample("pyxserver_jobs_total",
                {{"kind", JobRecord::kindName(k)}, {"result", JobRecord::stateName(s)}},
                registry.jobsEnded(k, s));
    m.family("pyxserver_copy_retries_total", "counter",
        "Copies written again after a failure of the medium or the writer.");
    m.sample("pyxserver_copy_retries_total", WorkerTeam::retriesTotal());
}

// Takes the limit from the configuration and the other figures from the connection registry and
// the login throttle, so the limit stands beside the count it applies to.
void sessionFamilies(MetricsText& m, Config& config)
{
    ConnectionRegistry& connections = ConnectionRegistry::instance();
    m.family("pyxserver_connections_open", "gauge", "Open protocol connections.");
    m.sample("pyxserver_connections_open", (long long)connections.openCount());
    m.family("pyxserver_connections_max", "gauge", "The most protocol connections admitted.");
    // The cast matters wherever labels are given: an int converts equally well to long long and to
    // double, and the call would be ambiguous. This form without labels takes long long alone.
    m.sample(
        "pyxserver_connections_max", (long long)config.getSessionSettings().maxOpenConnections);
    m.family("pyxserver_sessions_total", "counter", "Protocol sessions admitted.");
    m.sample("pyxserver_sessions_total", connections.admittedTotal());
    m.family("pyxserver_refused_connections_total", "counter",
        "Protocol connections refused at the greeting (a limit reached, a configuration "
        "error).");
    m.sample("pyxserver_refused_connections_total", connections.refusedTotal());
    m.family("pyxserver_login_failures_total", "counter", "Logins refused for a wrong password.");
    m.sample("pyxserver_login_failures_total", LoginThrottle::instance().failuresTotal());
}

// Figures that belong to a store need one to be current; the limit on projects comes from the
// configuration, and the two totals are static in Store, so these three are written in any case.
void spoolFamilies(MetricsText& m, Config& config)
{
    // Held for the whole function, so the used size and the limit come from the same store even if
    // another one becomes current meanwhile.
    std::shared_ptr<Store> store = Store::current();
    m.family("pyxserver_projects_open", "gauge", "Projects open in a session.");
    if (store)
        m.sample("pyxserver_projects_open", (long long)store->getOpenSessions());
    m.family("pyxserver_projects_max", "gauge", "The most projects open at once.");
    m.sample("pyxserver_projects_max", (long long)config.getActiveInt("maxOpenSessions"));
    m.family("pyxserver_spool_used_bytes", "gauge", "Bytes the projects in the spool take.");
    // The cast stands before the multiplication so that the product is formed in 64 bits:
    // 3,000,000 KB are 3,072,000,000 bytes, more than a 32-bit int can hold.
    if (store)
        m.sample("pyxserver_spool_used_bytes", (long long)store->getSizeInKBytes() * 1024);
    m.family("pyxserver_spool_limit_bytes", "gauge", "Bytes the spool may take.");
    if (store)
        m.sample("pyxserver_spool_limit_bytes", (long long)store->getMaxSizeInKBytes() * 1024);
    m.family("pyxserver_spool_evictions_total", "counter", "Projects evicted from the spool.");
    m.sample("pyxserver_spool_evictions_total", Store::evictionsTotal());
    m.family("pyxserver_upload_bytes_total", "counter", "Bytes uploads wrote into the spool.");
    m.sample("pyxserver_upload_bytes_total", Store::uploadedBytesTotal());
}

void webFamilies(MetricsText& m)
{
    m.family("pyxserver_http_requests_total", "counter", "Web responses sent, by status code.");
    // The codes the web sends always have their series; any other once it was sent.
    for (int code = 100; code < 600; code++) {
        // Read once, so the number tested below is also the number printed.
        long long n = HTTPResponse::sentWithStatus(code);
        if (n > 0 || HTTPResponse::reasonFor(code)[0] != '\0')
            m.sample("pyxserver_http_requests_total", {{"code", std::to_string(code)}}, n);
    }
    m.family("pyxserver_http_refused_total", "counter",
        "Web requests closed unanswered at a bound of the web, by reason.");
    // The reasons are taken as the numbers from 0 up to ReasonCount, so a reason added to the
    // enumeration before ReasonCount gets its series without a change here.
    for (int r = 0; r < WebRefusals::ReasonCount; r++)
        m.sample("pyxserver_http_refused_total",
            {{"reason", WebRefusals::name(WebRefusals::Reason(r))}},
            WebRefusals::total(WebRefusals::Reason(r)));
}

// What /proc tells of this process; fields it cannot read stay negative.
struct ProcessFigures {
    // The first, second and fourth field are set together by readProc(), so processFamilies()
    // tests cpuSeconds for all three. startSeconds also needs the boot time and is tested by
    // itself.
    double cpuSeconds = -1;
    long long residentBytes = -1;
    double startSeconds = -1;
    long long threads = -1;
};

// The boot time in seconds since the epoch ("btime" of /proc/stat), or -1.
double readBootSeconds()
{
    // The "e" in the mode opens the file close-on-exec, so a program started by another thread at
    // this moment does not inherit the descriptor.
    FILE* system = fopen("/proc/stat", "re");
    if (!system)
        return -1;
    double seconds = -1;
    char line[256];
    // A line longer than the buffer, as the one of the interrupt counts can be, arrives in several
    // pieces; those fail the match and are passed over.
    while (fgets(line, sizeof line, system)) {
        unsigned long long boot;
        if (sscanf(line, "btime %llu", &boot) == 1) {
            seconds = double(boot);
            break;
        }
    }
    fclose(system);
    return seconds;
}

// Parses the one line of /proc/self/stat. On a failure before the figures are assigned it returns
// the structure with its negative defaults, which makes processFamilies() leave the families out.
ProcessFigures readProc()
{
    ProcessFigures f;
    long ticks = sysconf(_SC_CLK_TCK);
    long page = sysconf(_SC_PAGESIZE);
    char buffer[4096];
    FILE* stat = fopen("/proc/self/stat", "re");
    if (!stat)
        return f;
    // One byte is kept back for the terminator, which strrchr and sscanf need because fread adds
    // none.
    size_t n = fread(buffer, 1, sizeof buffer - 1, stat);
    fclose(stat);
    buffer[n] = '\0';
    // The command name in parentheses may hold blanks: the fields start after the last ')'.
    const char* rest = strrchr(buffer, ')');
    // These have values just when sscanf reports all five conversions, so nothing may read them
    // before that test.
    unsigned long long utime, stime, start;
    long long threads, rss;
    if (!rest ||
        sscanf(rest + 1,
            " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %lld %*d "
            "%llu %*u %lld",
            &utime, &stime, &threads, &start, &rss) != 5 ||
        ticks <= 0)
        return f;
    // CPU times are in clock ticks: at 100 ticks a second, 200 of user and 50 of system time give
    // 2.5 seconds.
    f.cpuSeconds = double(utime + stime) / ticks;
    f.threads = threads;
    // The kernel gives the resident size in pages: 5000 pages of 4096 bytes are 20,480,000 bytes.
    f.residentBytes = rss * page;
    // The boot time never changes, and /proc/stat is costly to make on a machine of
    // many processors: read once.
    static const double bootSeconds = readBootSeconds();
    // The start is counted in ticks since boot. With a boot time of 1,700,000,000 and 12,345 ticks
    // at 100 a second, the process started at 1,700,000,123.45.
    if (bootSeconds >= 0)
        f.startSeconds = bootSeconds + double(start) / ticks;
    return f;
}

// The open descriptors: those below the size of the descriptor table ("FDSize" of
// /proc/self/status) that fcntl finds open. Listing /proc/self/fd instead makes the
// kernel build an entry for each descriptor, which costs more than the whole page on
// a server with a few hundred connections.
long long openDescriptors()
{
    FILE* status = fopen("/proc/self/status", "re");
    if (!status)
        return -1;
    // Stays -1 if no FDSize line is found; the counting loop then does not run and the function
    // returns -1 rather than a false 0.
    long long size = -1;
    char line[256];
    while (fgets(line, sizeof line, status))
        if (sscanf(line, "FDSize: %lld", &size) == 1)
            break;
    // Closed before the count, so the descriptor used for reading the size is not counted itself.
    fclose(status);
    long long n = 0;
    // FDSize is the number of slots, not of open descriptors: with 256 slots of which 40 are in
    // use, fcntl succeeds 40 times. F_GETFD changes nothing on the descriptor.
    for (int fd = 0; fd < size; fd++)
        if (fcntl(fd, F_GETFD) != -1)
            n++;
    return size < 0 ? -1 : n;
}

// Leaves out a family, header included, when its figure could not be read, so no negative
// placeholder reaches the page. The names lack the server's prefix because they are the customary
// ones of Prometheus clients.
void processFamilies(MetricsText& m)
{
    ProcessFigures f = readProc();
    if (f.cpuSeconds >= 0) {
        m.family("process_cpu_seconds_total", "counter", "User and system CPU time in seconds.");
        // The empty label list is needed: the short form of sample() takes a long long and would
        // cut 2.5 seconds to 2.
        m.sample("process_cpu_seconds_total", {}, f.cpuSeconds);
        m.family("process_resident_memory_bytes", "gauge", "Resident memory in bytes.");
        m.sample("process_resident_memory_bytes", f.residentBytes);
        m.family("process_threads", "gauge", "Threads of the process.");
        m.sample("process_threads", f.threads);
    }
    if (f.startSeconds >= 0) {
        m.family("process_start_time_seconds", "gauge",
            "Start time of the process since the epoch in seconds.");
        m.sample("process_start_time_seconds", {}, f.startSeconds);
    }
    long long fds = openDescriptors();
    if (fds >= 0) {
        m.family("process_open_fds", "gauge", "Open file descriptors.");
        m.sample("process_open_fds", fds);
    }
    struct rlimit limit;
    // The soft limit is the one at which opening a descriptor fails. Without a limit there is no
    // number to show, and the family is left out.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        m.family("process_max_fds", "gauge", "The most open file descriptors.");
        m.sample("process_max_fds", (long long)limit.rlim_cur);
    }
}

} // namespace

// Builds the page in a text object of its own, so simultaneous scrapes share no buffer. The
// figures are read one by one as the page grows; they are not a snapshot of a single instant.
std::string MetricsPage::text()
{
    Config& config = Config::instance();
    MetricsText m;
    m.family("pyxserver_build_info", "gauge", "The server's version, as a label.");
    // The value is constant and the information is in the label. The suffix LL avoids the
    // ambiguity that a plain 1 would have between the two overloads with labels.
    m.sample("pyxserver_build_info", {{"version", PYX_VERSION}}, 1LL);
    m.family("pyxserver_start_time_seconds", "gauge",
        "Start time of the server since the epoch in seconds.");
    m.sample("pyxserver_start_time_seconds", Status::instance().startedAt());
    m.family("pyxserver_configuration_error", "gauge",
        "1 while the configuration error record holds an error (sessions are refused).");
    m.sample(
        "pyxserver_configuration_error", (long long)ConfigErrorRecord::instance().errorRecorded());
    writerFamilies(m);
    jobFamilies(m);
    sessionFamilies(m, config);
    spoolFamilies(m, config);
    webFamilies(m);
    processFamilies(m);
    return m.text();
}
