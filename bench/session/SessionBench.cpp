// Benchmark of the protocol session over loopback: sessions per second (connect,
// "PyxP", greeting, "noop", "quit") with 1 and 32 clients, the CPU a session costs the
// server, the time to the first byte of the greeting, the "noop" round trip, 400 idle
// sessions with the server's memory, 10000 sessions for leaks, and the connection
// flood: 64 clients opening sessions in a loop for 10 seconds. Runs of the daemon and
// the baseline alternate, and each figure is shown as min/median/max of the runs with
// the ratio of the medians. A plain thread-per-connection server in this process,
// listening with the daemon's backlog, is the baseline for the ratios.
//
// The CPU of a session: for the daemon, the user and system time of its whole process
// (/proc/PID/stat) over a run, divided by the sessions of the run; for the baseline,
// the time of its accepting thread and of every connection thread (getrusage of each
// thread) over the same. The first greeting byte: from connect() returning to the
// first byte of the greeting read (the client sends "PyxP" in between).
//
// Usage: SessionBench [--runs N] [--run-sessions N] [--sessions N] [--arena-max N]
//                     [--flood-runs N] [--flood-seconds N] [--profile-seconds N]
// (5 interleaved runs of 3000 sessions of 1 client, and of 4000 of 32 clients, for
// either side; the leak run, 10000 sessions by default; MALLOC_ARENA_MAX for the
// daemon; 5 flood runs of 10 seconds each for either side, 0 runs to skip the flood).
// --profile-seconds N only runs sessions of 1 client for N seconds against the daemon,
// then N against the baseline, after printing both pids and waiting 2 seconds for a
// profiler to attach (perf record -p, strace -f -p).
// Talks only to 127.0.0.1, every wait is bounded, and it stops only the daemon it
// started.
#include "DaemonHarness.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int WaitMillis = 10000;

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// One client connection with a line reader; every wait is bounded.
class Connection {
public:
    explicit Connection(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, (struct sockaddr*)&a, sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        connected_ = Clock::now();
        int on = 1;
        if (fd_ >= 0)
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Connection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Microseconds from connect() returning to the first byte read; -1 before it.
    double firstByteMicros() const
    {
        return gotByte_ ? std::chrono::duration<double, std::micro>(firstByte_ - connected_).count()
                        : -1;
    }
    bool send(const char* text)
    {
        size_t n = std::strlen(text);
        return fd_ >= 0 && ::send(fd_, text, n, MSG_NOSIGNAL) == (ssize_t)n;
    }
    // Reads lines up to a final reply; false on time-out or end.
    bool reply(std::string& last)
    {
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                last = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (last.compare(0, 3, "OK ") == 0 || last.compare(0, 4, "ERR ") == 0)
                    return true;
                continue;
            }
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, WaitMillis) <= 0)
                return false;
            char chunk[4096];
            ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            if (!gotByte_) {
                firstByte_ = Clock::now();
                gotByte_ = true;
            }
            buffer_.append(chunk, n);
        }
    }

private:
    int fd_ = -1;
    std::string buffer_;
    Clock::time_point connected_, firstByte_;
    bool gotByte_ = false;
};

// Opens a protocol session; true when it was admitted.
bool open(Connection& c)
{
    std::string last;
    return c.ok() && c.send("PyxP\n") && c.reply(last) && last == "OK connected";
}

// connect, "PyxP", greeting, "noop", "quit"; true when every step answered. With
// slowConnect, *slowConnect tells whether the connect took a second or more.
// With firstByte, *firstByte is the time to the greeting's first byte in microseconds.
bool oneSession(int port, bool* slowConnect = nullptr, double* firstByte = nullptr)
{
    Clock::time_point t = Clock::now();
    Connection c(port);
    if (slowConnect)
        *slowConnect = secondsSince(t) >= 1.0;
    std::string last;
    bool opened = open(c);
    if (firstByte)
        *firstByte = c.firstByteMicros();
    return opened && c.send("noop\n") && c.reply(last) && last == "OK " && c.send("quit\n") &&
        c.reply(last) && last == "OK ";
}

struct Rate {
    double perSecond = 0;
    int failures = 0;
    std::vector<double> firstBytes; // microseconds, one per session that got a byte
};

// Sessions per second with `clients` in parallel, `total` sessions in all.
Rate sessionRate(int port, int clients, int total)
{
    std::atomic<int> next(0), failures(0);
    std::vector<std::vector<double>> firstBytes(clients);
    Clock::time_point t = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; i++)
        threads.emplace_back([&, i] {
            while (next.fetch_add(1) < total) {
                double firstByte = -1;
                if (!oneSession(port, nullptr, &firstByte))
                    failures++;
                if (firstByte >= 0)
                    firstBytes[i].push_back(firstByte);
            }
        });
    for (std::thread& th : threads)
        th.join();
    Rate r;
    r.perSecond = total / secondsSince(t);
    r.failures = failures;
    for (const std::vector<double>& some : firstBytes)
        r.firstBytes.insert(r.firstBytes.end(), some.begin(), some.end());
    return r;
}

// The value below which `share` of the values lie (0 for none).
double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t i = (size_t)(values.size() * share);
    return values[std::min(i, values.size() - 1)];
}

// User and system time of the process pid so far, in microseconds.
double processCpuMicros(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    if (paren == std::string::npos)
        return 0;
    // After the name: state (field 3), ... utime (14), stime (15).
    const char* p = text.c_str() + paren + 1;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(p, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) !=
        2)
        return 0;
    return (double)(utime + stime) * 1e6 / (double)sysconf(_SC_CLK_TCK);
}

// User and system time of the calling thread so far, in microseconds.
long long threadCpuMicros()
{
    struct rusage u;
    getrusage(RUSAGE_THREAD, &u);
    return (long long)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000LL + u.ru_utime.tv_usec +
        u.ru_stime.tv_usec;
}

struct Latency {
    double p50 = 0, p99 = 0, max = 0;
    int failures = 0;
};

Latency noopLatency(int port, int count)
{
    Latency l;
    Connection c(port);
    if (!open(c)) {
        l.failures = count;
        return l;
    }
    std::vector<double> micros;
    std::string last;
    for (int i = 0; i < count; i++) {
        Clock::time_point t = Clock::now();
        if (!c.send("noop\n") || !c.reply(last) || last != "OK ") {
            l.failures++;
            continue;
        }
        micros.push_back(secondsSince(t) * 1e6);
    }
    c.send("quit\n");
    c.reply(last);
    if (micros.empty())
        return l;
    std::sort(micros.begin(), micros.end());
    l.p50 = micros[micros.size() / 2];
    l.p99 = micros[micros.size() * 99 / 100];
    l.max = micros.back();
    return l;
}

long rssKB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

int threadsOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 8, "Threads:") == 0)
            return std::atoi(line.c_str() + 8);
    return -1;
}

// Waits (bounded) until the daemon is down to `threads` threads again.
void settle(pid_t pid, int threads)
{
    for (int i = 0; i < 300 && threadsOf(pid) > threads; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The baseline: a plain server on 127.0.0.1 that speaks the same lines with one
// detached thread per connection and nothing else. It listens with the daemon's
// backlog (the system's maximum), so a burst of clients meets the same listen queue.
class PlainServer {
public:
    PlainServer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        struct sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, (struct sockaddr*)&a, sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd_, (struct sockaddr*)&a, &n);
        port_ = ntohs(a.sin_port);
        listen(fd_, SOMAXCONN); // the backlog the daemon listens with
        std::thread([this] { acceptLoop(); }).detach();
    }
    int port() const { return port_; }
    // CPU time of the server so far: the accepting thread and the connection threads
    // that ended, in microseconds.
    double cpuMicros() const { return (double)(acceptCpu_ + servedCpu_); }

private:
    void acceptLoop()
    {
        for (;;) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            std::thread([this, c] {
                serve(c);
                servedCpu_ += threadCpuMicros();
            }).detach();
            acceptCpu_ = threadCpuMicros();
        }
    }
    static void serve(int c)
    {
        int on = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::string buffer;
        char chunk[4096];
        bool greeted = false;
        for (;;) {
            ssize_t n = recv(c, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            buffer.append(chunk, n);
            size_t nl;
            bool quit = false;
            while ((nl = buffer.find('\n')) != std::string::npos) {
                std::string line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                const char* answer = greeted ? "OK \n" : "INFO plain\nOK connected\n";
                greeted = true;
                ::send(c, answer, std::strlen(answer), MSG_NOSIGNAL);
                if (line == "quit")
                    quit = true;
            }
            if (quit)
                break;
        }
        close(c);
    }
    int fd_;
    int port_;
    std::atomic<long long> acceptCpu_{0}, servedCpu_{0};
};

struct Flood {
    double perSecond = 0;
    int failures = 0;
    int slowConnects = 0; // connects that waited a second or more
};

// `clients` threads open sessions one after the other for `seconds`.
Flood flood(int port, int clients, int seconds)
{
    std::atomic<int> done(0), failures(0), slow(0);
    Clock::time_point start = Clock::now();
    Clock::time_point end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; i++)
        threads.emplace_back([&] {
            while (Clock::now() < end) {
                bool slowConnect = false;
                if (oneSession(port, &slowConnect))
                    done++;
                else
                    failures++;
                if (slowConnect)
                    slow++;
            }
        });
    for (std::thread& th : threads)
        th.join();
    Flood f;
    f.perSecond = done / secondsSince(start);
    f.failures = failures;
    f.slowConnects = slow;
    return f;
}

// "min/median/max" of values, with `decimals` places.
std::string spread(std::vector<double> values, int decimals = 0)
{
    std::sort(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.*f/%.*f/%.*f", decimals, values.front(), decimals,
        values[values.size() / 2], decimals, values.back());
    return text;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int leakSessions = 10000;
    int runs = 5, runSessions = 3000;
    int profileSeconds = 0;
    int floodRuns = 5, floodSeconds = 10;
    const char* arenas = nullptr;
    for (int i = 1; i + 1 < argc; i++) {
        if (std::strcmp(argv[i], "--profile-seconds") == 0)
            profileSeconds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--run-sessions") == 0)
            runSessions = std::max(10, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--sessions") == 0)
            leakSessions = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--flood-runs") == 0)
            floodRuns = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--flood-seconds") == 0)
            floodSeconds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--arena-max") == 0)
            arenas = argv[i + 1];
    }
    struct rlimit files;
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    DaemonHarness::Options o;
    o.items = {{"maxOpenConnections", "500"}, {"logLevel", "1"}};
    // The C library keeps the heaps of its per-thread arenas; this bounds their number.
    if (arenas)
        o.env["MALLOC_ARENA_MAX"] = arenas;
    DaemonHarness daemon(o);
    if (!daemon.start()) {
        std::fprintf(
            stderr, "SessionBench: the daemon did not start\n%s", daemon.errorOutput().c_str());
        return 1;
    }
    PlainServer plain;
    int port = daemon.port();
    pid_t pid = daemon.pid();
    std::printf("SessionBench: Pyxserver pid %d on 127.0.0.1:%d, baseline on :%d\n", (int)pid, port,
        plain.port());

    sessionRate(port, 4, 200); // warm-up
    sessionRate(plain.port(), 4, 200);
    if (profileSeconds > 0) {
        std::printf("profiling: Pyxserver pid %d first, then the baseline in pid %d, %d s each\n",
            (int)pid, (int)getpid(), profileSeconds);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (int p : {port, plain.port()}) {
            bool ours = p == port;
            double before = ours ? processCpuMicros(pid) : plain.cpuMicros();
            Flood f = flood(p, 1, profileSeconds);
            double used = (ours ? processCpuMicros(pid) : plain.cpuMicros()) - before;
            double sessions = f.perSecond * profileSeconds;
            std::printf("%s: %.0f sessions/s, %.1f us CPU per session, %d failures\n",
                ours ? "Pyxserver" : "baseline", f.perSecond, sessions > 0 ? used / sessions : 0,
                f.failures);
            std::fflush(stdout);
        }
        daemon.stop();
        return 0;
    }
    int baseThreads = threadsOf(pid);
    settle(pid, baseThreads);

    // Interleaved runs: which side goes first alternates, so a drift of the machine
    // hits both.
    struct Figures {
        std::vector<double> rate1, cpu1, firstP50, firstP99, rate32, cpu32;
        int failures = 0;
    } figures[2]; // the daemon, the baseline
    int sessions32 = runSessions * 4 / 3;
    for (int run = 0; run < runs; run++) {
        for (int side = 0; side < 2; side++) {
            bool ours = (side == 0) == (run % 2 == 0);
            Figures& f = figures[ours ? 0 : 1];
            int p = ours ? port : plain.port();
            auto cpu = [&] { return ours ? processCpuMicros(pid) : plain.cpuMicros(); };
            double before = cpu();
            Rate one = sessionRate(p, 1, runSessions);
            f.cpu1.push_back((cpu() - before) / runSessions);
            f.rate1.push_back(one.perSecond);
            f.firstP50.push_back(percentile(one.firstBytes, 0.5));
            f.firstP99.push_back(percentile(one.firstBytes, 0.99));
            before = cpu();
            Rate many = sessionRate(p, 32, sessions32);
            f.cpu32.push_back((cpu() - before) / sessions32);
            f.rate32.push_back(many.perSecond);
            f.failures += one.failures + many.failures;
        }
    }
    std::printf("\n%d interleaved runs of either side (%d sessions of 1 client, %d of 32 "
                "clients each); min/median/max, ratio of the medians\n",
        runs, runSessions, sessions32);
    std::printf("%-36s %24s %24s %7s %8s\n", "measure", "Pyxserver", "baseline", "ratio", "goal");
    auto row = [&](const char* name, std::vector<double> Figures::*values, int decimals,
                   const char* goal) {
        const std::vector<double>& ours = figures[0].*values;
        const std::vector<double>& base = figures[1].*values;
        std::printf("%-36s %24s %24s %7.2f %8s\n", name, spread(ours, decimals).c_str(),
            spread(base, decimals).c_str(), median(ours) / median(base), goal);
    };
    row("sessions/s, 1 client", &Figures::rate1, 0, ">= 0.70");
    row("CPU per session, 1 client (us)", &Figures::cpu1, 1, "<= 1.50");
    row("first greeting byte p50 (us)", &Figures::firstP50, 1, "<= 2.00");
    row("first greeting byte p99 (us)", &Figures::firstP99, 1, "");
    row("sessions/s, 32 clients", &Figures::rate32, 0, "");
    row("CPU per session, 32 clients (us)", &Figures::cpu32, 1, "");
    std::printf(
        "failed sessions: Pyxserver %d, baseline %d\n", figures[0].failures, figures[1].failures);
    settle(pid, baseThreads);

    Latency l = noopLatency(port, 10000);
    Latency bl = noopLatency(plain.port(), 10000);
    std::printf(
        "\n%-34s %12s %12s %8s %9s\n", "measure", "Pyxserver", "baseline", "ratio", "failures");
    std::printf("%-34s %12.1f %12.1f %8.2f %9d\n", "noop round trip p50 (us)", l.p50, bl.p50,
        l.p50 / bl.p50, l.failures);
    std::printf(
        "%-34s %12.1f %12.1f %8.2f\n", "noop round trip p99 (us)", l.p99, bl.p99, l.p99 / bl.p99);
    std::printf("%-34s %12.1f %12.1f\n", "noop round trip max (us)", l.max, bl.max);
    settle(pid, baseThreads);

    // 400 idle sessions at once.
    long before = rssKB(pid);
    std::vector<Connection*> idle;
    int admitted = 0;
    for (int i = 0; i < 400; i++) {
        Connection* c = new Connection(port);
        if (open(*c))
            admitted++;
        idle.push_back(c);
    }
    long during = rssKB(pid);
    int threadsDuring = threadsOf(pid);
    // They still answer.
    int answering = 0;
    for (Connection* c : idle) {
        std::string last;
        if (c->send("noop\n") && c->reply(last) && last == "OK ")
            answering++;
    }
    for (Connection* c : idle)
        delete c;
    settle(pid, baseThreads);
    long after = rssKB(pid);
    std::printf(
        "\n400 idle sessions: %d admitted, %d answering noop, %d daemon threads while open\n",
        admitted, answering, threadsDuring);
    std::printf("daemon RSS (KB): before %ld, with 400 open %ld, after closing %ld\n", before,
        during, after);

    // Many sessions: memory must come back to its level.
    Rate warm = sessionRate(port, 32, 1000);
    settle(pid, baseThreads);
    long start = rssKB(pid);
    Rate many = sessionRate(port, 32, leakSessions);
    settle(pid, baseThreads);
    long end = rssKB(pid);
    std::printf("%d sessions (32 clients): %.0f/s, %d failures; daemon RSS (KB) after 1000 %ld, "
                "after %d more %ld "
                "(%+ld)\n",
        leakSessions, many.perSecond, many.failures + warm.failures, start, leakSessions, end,
        end - start);

    if (floodRuns > 0) {
        const int clients = 64;
        std::vector<double> subject, baseline;
        int failures = 0, slow = 0, baseSlow = 0;
        for (int run = 0; run < floodRuns; run++) {
            // Alternate which side goes first, so a drift of the machine hits both.
            for (int side = 0; side < 2; side++) {
                bool ours = (side == 0) == (run % 2 == 0);
                settle(pid, baseThreads);
                Flood f = flood(ours ? port : plain.port(), clients, floodSeconds);
                (ours ? subject : baseline).push_back(f.perSecond);
                if (ours) {
                    failures += f.failures;
                    slow += f.slowConnects;
                } else {
                    baseSlow += f.slowConnects;
                }
            }
        }
        std::printf("\nflood, %d clients, %d runs of %d s (min/median/max sessions/s)\n", clients,
            floodRuns, floodSeconds);
        std::printf("  Pyxserver %s, baseline %s, ratio of medians %.2f; failures %d; connects of "
                    "1 s or more: "
                    "Pyxserver %d, baseline %d\n",
            spread(subject).c_str(), spread(baseline).c_str(), median(subject) / median(baseline),
            failures, slow, baseSlow);
    }
    daemon.stop();
    return 0;
}
