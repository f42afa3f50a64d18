// Benchmark of the service while slow web peers hold on: the time of a protocol
// session (connect, "PyxP", greeting, "noop", "quit"), of the status page and of
// "/status.json", each taken 20 times with 500 peers from 127.0.0.2 and 100 from
// 127.0.0.3 that have begun a request and never finish it, beside the same taken from
// the same daemon with no such peers (the baseline). Runs of both alternate; each
// figure is shown as min/median/max in milliseconds with the ratio of the medians.
//
// Usage: SlowPeersBench [--runs N] [--samples N]   (5 runs of 20 samples by default)
// Talks only to 127.0.0.x, every wait is bounded, and it stops only the daemon it
// started.
#include "DaemonHarness.h"
#include "WebClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// One sample of each kind in milliseconds; a negative figure when it failed.
double protocolSession(int port)
{
    Clock::time_point t = Clock::now();
    TestClient c(port);
    std::vector<std::string> greeting;
    if (!c.openProtocol(greeting, 20000) || greeting.back() != "OK connected" ||
        c.ask("noop", nullptr, 20000) != "OK " || c.ask("quit", nullptr, 20000) != "OK ")
        return -1;
    return millisSince(t);
}

double page(int port, const char* path)
{
    Clock::time_point t = Clock::now();
    TestClient c(port);
    std::string answer;
    if (!c.sendRaw(std::string("GET ") + path + " HTTP/1.0\r\n\r\n") || !c.readAll(answer, 20000) ||
        answer.compare(0, 12, "HTTP/1.0 200") != 0)
        return -1;
    return millisSince(t);
}

struct Figures {
    std::vector<double> session, status, json;
};

bool sample(int port, int samples, Figures& f)
{
    for (int i = 0; i < samples; i++) {
        double s = protocolSession(port), p = page(port, "/status.html"),
               j = page(port, "/status.json");
        if (s < 0 || p < 0 || j < 0)
            return false;
        f.session.push_back(s);
        f.status.push_back(p);
        f.json.push_back(j);
    }
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void print(const char* name, const std::vector<double>& slow, const std::vector<double>& idle)
{
    auto mm = std::minmax_element(slow.begin(), slow.end());
    auto bm = std::minmax_element(idle.begin(), idle.end());
    printf("%-14s slow peers %7.2f / %7.2f / %7.2f ms   none %7.2f / %7.2f / %7.2f ms   "
           "ratio %.2f\n",
        name, *mm.first, median(slow), *mm.second, *bm.first, median(idle), *bm.second,
        median(slow) / median(idle));
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 5, samples = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--runs") == 0)
            runs = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--samples") == 0)
            samples = atoi(argv[i + 1]);
    }
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 4096 && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= 4096)) {
        limit.rlim_cur = 4096;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    DaemonHarness::Options o;
    o.beforeStart = [](DaemonHarness& h) { copyShippedPages(h.path("http")); };
    DaemonHarness h(o);
    if (!h.start()) {
        fprintf(stderr, "the daemon did not start\n");
        return 1;
    }
    Figures slow, idle;
    for (int run = 0; run < runs; run++) {
        if (!sample(h.port(), samples, idle)) {
            fprintf(stderr, "run %d without slow peers failed\n", run);
            return 1;
        }
        std::vector<std::unique_ptr<TestClient>> peers;
        for (int i = 0; i < 600; i++) {
            peers.emplace_back(new TestClient(h.port(), i < 500 ? "127.0.0.2" : "127.0.0.3"));
            peers.back()->sendRaw("GET /status.html HTTP/1.0\r\nUser-Agent: slow\r\n");
        }
        if (!sample(h.port(), samples, slow)) {
            fprintf(stderr, "run %d with slow peers failed\n", run);
            return 1;
        }
    }
    printf("%d runs of %d samples, min / median / max\n", runs, samples);
    print("session", slow.session, idle.session);
    print("status.html", slow.status, idle.status);
    print("status.json", slow.json, idle.json);
    return 0;
}
