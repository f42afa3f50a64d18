// Benchmark of "/metrics" against the daemon in a sandbox, in two parts.
//
// 1. A scrape of a busy server: 20 simulated writers without media and 200 burn jobs
//    (20 waiting for a medium, the others queued behind them), scraped over loopback
//    one request at a time; beside it, the same number of requests for a page that is
//    not there (404: the same way through the web without the page's figures), the
//    two interleaved. Latency min/median/p99/max of each, and the ratio of the p99s.
// 2. Uploads with and without a scraper that fetches "/metrics" 10 times a second: one
//    client sending --mib MiB as "putFileContinue" pieces of 1 MiB with the replies read
//    alongside, as UploadBench's first figure is measured; runs with and without the
//    scraper take turns, min/median/max MiB/s of each and the ratio of the medians.
//
// Usage: MetricsBench [--scrapes N] [--mib N] [--runs N]. Talks only to 127.0.0.1,
// every wait is bounded, and it stops only the daemons it started.
#include "DaemonHarness.h"
#include "WebClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const int Piece = 1 << 20;
const int ReplyMillis = 60000;
const int Writers = 20;
const int Jobs = 200;

double millisSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

bool sendAll(int fd, const char* bytes, size_t n)
{
    while (n > 0) {
        ssize_t k = send(fd, bytes, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        bytes += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// The value at fraction q of sorted values (nearest rank).
double quantile(const std::vector<double>& sorted, double q)
{
    size_t i = static_cast<size_t>(q * (sorted.size() - 1) + 0.5);
    return sorted[std::min(i, sorted.size() - 1)];
}

double median(const std::vector<double>& sorted)
{
    size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// A "# TYPE"-less look at one sample line's value: the number after "name ".
double sampleValue(const std::string& page, const std::string& name)
{
    size_t at = page.find("\n" + name + " ");
    return at == std::string::npos ? -1 : atof(page.c_str() + at + name.size() + 2);
}

int scrapeBusyServer(int scrapes)
{
    DaemonHarness::Options o;
    o.drives.assign(Writers, "cd-writer");
    o.autoloadMedium = "";
    o.items = {{"logLevel", "1"}, {"maxOpenConnections", "300"}, {"maxOpenSessions", "300"},
        {"maxConnectionsPerAddress", "0"}};
    o.env["PYXSIM_SPEEDUP"] = "0";
    DaemonHarness h(o);
    if (!h.start()) {
        fprintf(stderr, "the daemon did not start\n");
        return 1;
    }
    // Each job is a client that stays connected while its job waits.
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < Jobs; i++) {
        clients.push_back(oneFileProject(h.port(), "job" + std::to_string(i), {}, "bytes\n"));
        if (!clients.back()->sendLine("burnSession")) {
            fprintf(stderr, "job %d was not sent\n", i);
            return 1;
        }
    }
    // Bounded wait until every job is queued or waiting for its medium.
    Clock::time_point t = Clock::now();
    std::string page;
    while (millisSince(t) < 60000) {
        page = webGet(h.port(), "/metrics").body;
        double waiting = sampleValue(page, "pyxserver_jobs{state=\"waiting\"}") +
            sampleValue(page, "pyxserver_jobs{state=\"reserved\"}");
        if (waiting + sampleValue(page, "pyxserver_jobs{state=\"queued\"}") >= Jobs)
            break;
        usleep(100000);
    }
    printf("busy server: %.0f jobs queued, %.0f reserved or waiting, %zu bytes a page\n",
        sampleValue(page, "pyxserver_jobs{state=\"queued\"}"),
        sampleValue(page, "pyxserver_jobs{state=\"waiting\"}") +
            sampleValue(page, "pyxserver_jobs{state=\"reserved\"}"),
        page.size());

    std::vector<double> metrics, missing;
    bool ok = true;
    for (int i = 0; i < scrapes; i++) {
        for (int side = 0; side < 2; side++) {
            bool isMetrics = (side == 0) == (i % 2 == 0);
            Clock::time_point start = Clock::now();
            WebAnswer a = webGet(h.port(), isMetrics ? "/metrics" : "/no-such-page.html");
            double ms = millisSince(start);
            ok = ok && a.status == (isMetrics ? 200 : 404);
            (isMetrics ? metrics : missing).push_back(ms);
        }
    }
    std::sort(metrics.begin(), metrics.end());
    std::sort(missing.begin(), missing.end());
    printf("scrape of %d writers and %d jobs, %d requests each: /metrics "
           "%.3f/%.3f/%.3f/%.3f ms, 404 page %.3f/%.3f/%.3f/%.3f ms (min/median/p99/max), "
           "ratio of p99s %.2f%s\n",
        Writers, Jobs, scrapes, metrics.front(), median(metrics), quantile(metrics, 0.99),
        metrics.back(), missing.front(), median(missing), quantile(missing, 0.99), missing.back(),
        quantile(metrics, 0.99) / quantile(missing, 0.99), ok ? "" : " (FAILED answers)");
    fflush(stdout);
    for (auto& c : clients)
        c->sendLine("cancel");
    clients.clear();
    h.stop();
    return ok ? 0 : 1;
}

const std::string& payload()
{
    static std::string bytes = [] {
        std::string b(Piece, '\0');
        for (int i = 0; i < Piece; i++)
            b[i] = static_cast<char>((i * 131) ^ (i >> 9));
        return b;
    }();
    return bytes;
}

// One upload of mib pieces into a new project; MiB/s from the first byte to the last
// reply, or -1.
double upload(int port, int mib)
{
    TestClient c(port);
    std::vector<std::string> lines;
    auto ask = [&](const std::string& line) {
        return c.sendLine(line) && c.readReply(lines, ReplyMillis) ? lines.back()
                                                                   : std::string("<no reply>");
    };
    if (!c.openProtocol(lines) || ask("setProtocol 3") != "OK " ||
        ask("login user0 pw") != "OK LOGIN completed" || ask("newSession bench") != "OK " ||
        ask("putFileStart big.bin") != "OK file created")
        return -1;
    std::string head = "putFileContinue " + std::to_string(Piece) + "\n";
    Clock::time_point start = Clock::now();
    std::atomic<bool> repliesOk{true};
    std::thread replies([&] {
        std::vector<std::string> r;
        for (int i = 0; i < mib && repliesOk; i++)
            repliesOk = c.readReply(r, ReplyMillis) && r.back() == "OK file continued";
    });
    bool ok = true;
    for (int i = 0; ok && i < mib; i++)
        ok = sendAll(c.fd(), head.data(), head.size()) &&
            sendAll(c.fd(), payload().data(), payload().size());
    replies.join();
    double seconds = millisSince(start) / 1000;
    ok = ok && repliesOk && ask("putFileEnd 644 0") == "OK file closed" &&
        ask("closeSession") == "OK ";
    ask("quit");
    return ok ? mib / seconds : -1;
}

int uploadsWhileScraped(int mib, int runs)
{
    DaemonHarness::Options o;
    o.items = {{"logLevel", "2"}, {"maxMBytesPerSession", "2047"},
        {"maxMBytesInSpoolDir", "100000"}, {"reservedMBytes", "0"}, {"removeSessions", "on"}};
    o.accounts.push_back({"user0", "pw"});
    DaemonHarness h(o);
    if (!h.start()) {
        fprintf(stderr, "the daemon did not start\n");
        return 1;
    }
    upload(h.port(), 64); // warm up
    std::vector<double> plain, scraped;
    long scrapes = 0;
    bool ok = true;
    for (int k = 0; k < runs; k++) {
        for (int side = 0; side < 2; side++) {
            bool withScraper = (side == 0) == (k % 2 == 0);
            sync();
            std::atomic<bool> stop{false};
            std::thread scraper;
            if (withScraper)
                scraper = std::thread([&] {
                    Clock::time_point next = Clock::now();
                    while (!stop) {
                        if (webGet(h.port(), "/metrics").status == 200)
                            scrapes++;
                        next += std::chrono::milliseconds(100);
                        std::this_thread::sleep_until(next);
                    }
                });
            double rate = upload(h.port(), mib);
            stop = true;
            if (scraper.joinable())
                scraper.join();
            ok = ok && rate > 0;
            (withScraper ? scraped : plain).push_back(rate);
        }
    }
    std::sort(plain.begin(), plain.end());
    std::sort(scraped.begin(), scraped.end());
    printf("1 client, %d MiB in 1 MiB pieces: %.0f/%.0f/%.0f MiB/s alone, %.0f/%.0f/%.0f MiB/s "
           "with 10 scrapes a second (%ld scrapes) (min/median/max), ratio of medians %.3f%s\n",
        mib, plain.front(), median(plain), plain.back(), scraped.front(), median(scraped),
        scraped.back(), scrapes, median(scraped) / median(plain), ok ? "" : " (FAILED)");
    h.stop();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    int scrapes = 2000, mib = 1536, runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--scrapes"))
            scrapes = std::max(10, atoi(argv[i + 1]));
        else if (!strcmp(argv[i], "--mib"))
            mib = std::max(1, atoi(argv[i + 1]));
        else if (!strcmp(argv[i], "--runs"))
            runs = std::max(1, atoi(argv[i + 1]));
    }
    int status = scrapeBusyServer(scrapes);
    return uploadsWhileScraped(mib, runs) || status;
}
