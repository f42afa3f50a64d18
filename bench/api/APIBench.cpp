// Benchmarks of the JSON API through the real daemon over loopback:
//
// 1. "upload": a tree of --files files of 4-64 KiB and one file of --big-mb MB sent
//    through the API with 4 connections at once (HTTP/1.1, kept open between their
//    PUTs as a browser keeps them), beside "Pyxclient burn" uploading the same tree; the clock runs to
//    the end of the upload (the daemon has no writer, so the client's burn ends right
//    after it). Runs alternate, which side goes first too. The daemon's VmRSS is
//    sampled every 20 ms during the API's big file: its growth over the run's start.
// 2. "poll": GET /api/jobs/N while 3 simulated writers write in real time, beside GET
//    of a small static file in the same loop, interleaved; p50, p99 and max of each.
//
// Usage: APIBench [--files N (1000)] [--big-mb N (700)] [--runs N (5)] [--polls N (2000)]
// Talks only to 127.0.0.1, every wait is bounded, stops only the daemons it started.
#include "APIClient.h"
#include "DaemonHarness.h"
#include "support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

std::string figures(std::vector<double> v, const char* unit, double scale)
{
    std::sort(v.begin(), v.end());
    char text[128];
    std::snprintf(text, sizeof text, "min %.3f / median %.3f / max %.3f %s", v.front() * scale,
        v[v.size() / 2] * scale, v.back() * scale, unit);
    return text;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long procStatusKB(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::stol(line.substr(n + 1));
    return -1;
}

struct TreeFile {
    std::string path; // relative
    long long size;
};

// The tree: files of 4-64 KiB in 20 folders, and big.bin.
std::vector<TreeFile> makeTree(const std::string& root, int files, long long bigBytes)
{
    std::vector<TreeFile> tree;
    std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < files; i++) {
        std::string dir = "d" + std::to_string(i % 20);
        long long size = 4096 + (long long)(i * 7919) % (60 * 1024);
        std::string rel = dir + "/f" + std::to_string(i) + ".dat";
        std::string full = root + "/" + rel;
        std::filesystem::create_directories(root + "/" + dir);
        DaemonHarness::writeFile(full, chunk.substr(0, size_t(size)));
        tree.push_back({rel, size});
    }
    FILE* big = std::fopen((root + "/big.bin").c_str(), "wb");
    std::string mib(1 << 20, 'b');
    for (long long left = bigBytes; left > 0; left -= (long long)mib.size())
        std::fwrite(mib.data(), 1, size_t(std::min<long long>(left, (long long)mib.size())), big);
    std::fclose(big);
    tree.push_back({"big.bin", bigBytes});
    return tree;
}

// One sender's connection, kept open between its requests as a browser keeps it
// (HTTP/1.1); made again when the server closed it.
class Sender {
public:
    Sender(int port, const APIClient& c, const std::string& project, const std::string& root)
        : port_(port), c_(c), project_(project), root_(root)
    {
    }

    // One PUT of a file of the tree, the body read from the file; true on 201.
    bool put(const TreeFile& f)
    {
        if (!conn_ || !conn_->connected())
            conn_.reset(new TestClient(port_));
        std::string head = "PUT /api/projects/" + project_ + "/files/" + f.path +
            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
            "\r\nCookie: PyxSession=" + c_.cookie() + "\r\nX-Pyx-CSRF: " + c_.csrf() +
            "\r\nContent-Length: " + std::to_string(f.size) + "\r\n\r\n";
        // The head goes with the first piece of the body, as a browser sends it (two
        // small writes would wait for each other's acknowledgement).
        FILE* in = std::fopen((root_ + "/" + f.path).c_str(), "rb");
        std::vector<char> piece(1 << 20);
        size_t n;
        bool ok = true;
        std::string first = head;
        while (ok && (n = std::fread(piece.data(), 1, piece.size(), in)) > 0) {
            ok = conn_->sendRaw(first + std::string(piece.data(), n));
            first.clear();
        }
        if (f.size == 0)
            ok = conn_->sendRaw(head);
        std::fclose(in);
        std::string status, line;
        bool keep = false;
        if (!ok || !conn_->readLine(status, 120000)) {
            conn_.reset();
            return false;
        }
        while (conn_->readLine(line, 120000) && !line.empty())
            keep = keep || line == "Connection: keep-alive";
        conn_->readLine(line, 120000);
        if (!keep)
            conn_.reset();
        if (status.compare(9, 3, "201") != 0) {
            std::fprintf(
                stderr, "APIBench: %s: %s %s\n", f.path.c_str(), status.c_str(), line.c_str());
            return false;
        }
        return true;
    }

private:
    int port_;
    const APIClient& c_;
    std::string project_;
    std::string root_;
    std::unique_ptr<TestClient> conn_;
};

struct APIRun {
    double seconds = 0;
    long rssGrowthKB = 0;
    bool ok = false;
};

APIRun apiUpload(DaemonHarness& daemon, const std::string& root, const std::vector<TreeFile>& tree)
{
    APIRun run;
    APIClient c(daemon.port());
    if (!c.anonymous())
        return run;
    APIAnswer made = c.call("POST", "/api/projects", json{{"name", "bench"}}.dump());
    std::string project = made.json.value("project", "");
    if (project.empty())
        std::fprintf(
            stderr, "APIBench: no project: %d %s\n", made.status, made.json.dump().c_str());
    long base = procStatusKB(daemon.pid(), "VmRSS");
    std::atomic<long> peak{base};
    std::atomic<bool> sampling{true};
    Clock::time_point start = Clock::now();
    for (int d = 0; d < 20; d++)
        c.call("POST", "/api/projects/" + project + "/mkdir",
            json{{"path", "d" + std::to_string(d)}}.dump());
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::thread sampler([&] {
        while (sampling) {
            long rss = procStatusKB(daemon.pid(), "VmRSS");
            if (rss > peak)
                peak = rss;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::vector<std::thread> senders;
    for (int k = 0; k < 4; k++)
        senders.emplace_back([&] {
            Sender sender(daemon.port(), c, project, root);
            for (size_t i; (i = next++) < tree.size();)
                if (!sender.put(tree[tree.size() - 1 - i]))
                    failed = true;
        });
    for (std::thread& t : senders)
        t.join();
    Clock::time_point end = Clock::now();
    sampling = false;
    sampler.join();
    run.seconds = seconds(start, end);
    run.rssGrowthKB = peak - base;
    run.ok = !failed;
    c.call("DELETE", "/api/projects/" + project);
    return run;
}

double clientUpload(DaemonHarness& daemon, const std::string& root)
{
    std::string line = "PYXSERVER=127.0.0.1:" + std::to_string(daemon.port()) + " " +
        DaemonHarness::binDir() + "/Pyxclient --json burn '" + root +
        "' --project bench --medium DVD+R > /dev/null 2>" + root + ".client-err";
    Clock::time_point start = Clock::now();
    if (std::system(line.c_str()) == -1)
        std::fprintf(stderr, "APIBench: cannot run the client\n");
    double s = seconds(start, Clock::now());
    std::string err = DaemonHarness::readFile(root + ".client-err");
    if (err.find("writer available!") == std::string::npos)
        std::fprintf(stderr, "APIBench: the client ended otherwise: %s\n", err.c_str());
    return s;
}

void uploadBench(int files, long long bigMB, int runs)
{
    TempDir temp("pyx-apibench");
    std::string root = temp.path() + "/tree";
    std::vector<TreeFile> tree = makeTree(root, files, bigMB << 20);
    DaemonHarness::Options o;
    // A reader only: the client's burn (of a DVD, which the tree needs) ends after its
    // upload ("No 1x DVD+R writer available!").
    o.drives = {"reader"};
    o.items = {{"maxMBytesPerSession", std::to_string(bigMB + 200)},
        {"maxMBytesInSpoolDir", std::to_string(3 * bigMB + 600)}, {"removeSessions", "on"}};
    DaemonHarness daemon(o);
    if (!daemon.start()) {
        std::fprintf(stderr, "APIBench: the daemon did not start\n");
        return;
    }
    std::vector<double> api, client, growth;
    for (int r = 0; r < runs; r++) {
        for (int side = 0; side < 2; side++) {
            bool apiSide = (side == 0) == (r % 2 == 0);
            sync();
            if (apiSide) {
                APIRun run = apiUpload(daemon, root, tree);
                if (!run.ok)
                    std::fprintf(stderr, "APIBench: an API upload failed\n");
                api.push_back(run.seconds);
                growth.push_back(double(run.rssGrowthKB));
            } else {
                client.push_back(clientUpload(daemon, root));
            }
        }
    }
    std::printf("upload of %d files of 4-64 KiB and %lld MB, %d runs:\n", files, bigMB, runs);
    std::printf("  API, 4 connections:  %s\n", figures(api, "s", 1).c_str());
    std::printf("  Pyxclient burn:      %s\n", figures(client, "s", 1).c_str());
    std::printf(
        "  ratio API / client (medians): %.2f (goal at most 1.25)\n", median(api) / median(client));
    std::printf("  daemon VmRSS growth during the API upload: %s\n",
        figures(growth, "MiB", 1.0 / 1024).c_str());
}

// The latency of one GET on its own connection, in seconds; negative when it failed.
double timedGet(int port, const std::string& path, const std::string& cookie)
{
    Clock::time_point start = Clock::now();
    WebAnswer a = webGet(port, path, cookie.empty() ? "" : "Cookie: PyxSession=" + cookie + "\r\n");
    double s = seconds(start, Clock::now());
    return a.status == 200 ? s : -1;
}

double p99(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

std::string percentiles(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    char text[128];
    std::snprintf(text, sizeof text, "p50 %.2f / p99 %.2f / max %.2f ms", v[v.size() / 2] * 1000,
        v[std::min(v.size() - 1, v.size() * 99 / 100)] * 1000, v.back() * 1000);
    return text;
}

void pollBench(int polls)
{
    DaemonHarness::Options o;
    o.drives = {"cd-writer", "cd-writer", "cd-writer"};
    o.env["PYXSIM_SPEEDUP"] = "1";
    o.beforeStart = [](DaemonHarness& h) { copyShippedPages(h.path("http")); };
    DaemonHarness daemon(o);
    if (!daemon.start()) {
        std::fprintf(stderr, "APIBench: the daemon did not start\n");
        return;
    }
    std::vector<std::unique_ptr<APIClient>> browsers;
    std::vector<int> jobs;
    std::string bytes(60 << 20, 'j');
    for (int w = 0; w < 3; w++) {
        browsers.emplace_back(new APIClient(daemon.port()));
        APIClient& c = *browsers.back();
        c.anonymous();
        std::string project =
            c.call("POST", "/api/projects", json{{"name", "P"}}.dump()).json.value("project", "");
        c.put("/api/projects/" + project + "/files/data.bin", bytes);
        APIAnswer burn = c.call("POST", "/api/projects/" + project + "/burn",
            json{{"medium", "CD-R"}, {"speed", 4}}.dump());
        jobs.push_back(burn.json.value("job", 0));
    }
    // Until all three write.
    for (int i = 0; i < 600; i++) {
        int writing = 0;
        for (int w = 0; w < 3; w++)
            writing += browsers[w]
                           ->call("GET", "/api/jobs/" + std::to_string(jobs[w]))
                           .json.value("state", "") == "writing";
        if (writing == 3)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::vector<double> api, file;
    int failures = 0;
    std::string path = "/api/jobs/" + std::to_string(jobs[0]);
    for (int i = 0; i < polls; i++) {
        for (int side = 0; side < 2; side++) {
            bool apiSide = (side == 0) == (i % 2 == 0);
            double s = apiSide ? timedGet(daemon.port(), path, browsers[0]->cookie())
                               : timedGet(daemon.port(), "/burn/burn.css", "");
            if (s < 0)
                failures++;
            else
                (apiSide ? api : file).push_back(s);
        }
    }
    json last = browsers[0]->call("GET", path).json;
    std::printf(
        "GET /api/jobs/N while 3 writers write (%d polls each, %d failed; job at %s %d%%):\n",
        polls, failures, last.value("state", "").c_str(), last.value("percent", 0));
    std::printf("  /api/jobs/N:       %s\n", percentiles(api).c_str());
    std::printf("  /burn/burn.css:    %s\n", percentiles(file).c_str());
    if (!api.empty() && !file.empty())
        std::printf("  ratio of the p99s: %.2f (goal: p99 at most 5 ms)\n", p99(api) / p99(file));
    for (int w = 0; w < 3; w++)
        browsers[w]->call("POST", "/api/jobs/" + std::to_string(jobs[w]) + "/cancel");
}

} // namespace

int main(int argc, char** argv)
{
    int files = 1000, runs = 5, polls = 2000;
    long long bigMB = 700;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--files"))
            files = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--big-mb"))
            bigMB = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--polls"))
            polls = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--only"))
            only = argv[i + 1];
    }
    if (only.empty() || only == "upload")
        uploadBench(files, bigMB, runs);
    if (only.empty() || only == "poll")
        pollBench(polls);
    return 0;
}
