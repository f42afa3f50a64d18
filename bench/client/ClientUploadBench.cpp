// Benchmark of "Pyxclient burn" uploading a tree (10,000 files, 1 GB by default) into
// the daemon over loopback, beside the plain receiver that takes the same bytes from a
// plain sender; the client's CPU time per GB; and the cost of the bars: the same upload
// with --json to /dev/null and with its bars on a terminal (tmux).
//
// Usage: ClientUploadBench [--files N] [--mb N] [--runs N (5)]. The daemon runs without
// writers, so each burn ends right after its upload ("No 1x CD-R writer available!").
// A protocol sink that only answers "OK" shows the client's own cost beside it.
// Talks only to 127.0.0.1, every wait is bounded, stops only what it started.
#include "DaemonHarness.h"
#include "support/PlainReceiver.h"
#include "support/TempDir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Tree {
    std::vector<std::string> files;
    long long bytes = 0;
};

// Files in folders of 100, sizes from 1 to 19 units so that small and large files mix.
Tree makeTree(const std::string& root, int files, long long megabytes)
{
    Tree tree;
    long long units = 0;
    for (int i = 0; i < files; i++)
        units += i % 19 + 1;
    long long unit = megabytes * 1000 * 1000 / units;
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); i++)
        block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (int i = 0; i < files; i++) {
        std::string dir = root + "/dir" + std::to_string(i / 100);
        if (i % 100 == 0)
            ::mkdir(dir.c_str(), 0755);
        std::string path = dir + "/file " + std::to_string(i);
        long long size = unit * (i % 19 + 1);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (long long left = size; left > 0;) {
            size_t n = static_cast<size_t>(
                std::min<long long>(left, static_cast<long long>(block.size())));
            if (::write(fd, block.data(), n) != static_cast<ssize_t>(n))
                break;
            left -= static_cast<long long>(n);
        }
        ::close(fd);
        tree.files.push_back(path);
        tree.bytes += size;
    }
    return tree;
}

// The plain sender: every file's bytes over one connection, with sendfile as the
// client does; seconds until the receiver has taken them all.
double plainUpload(const Tree& tree, const std::string& dir)
{
    PlainReceiver receiver(dir, PlainReceiver::Stream);
    if (!receiver.ok()) {
        std::fprintf(stderr, "ClientUploadBench: the plain receiver did not start\n");
        return 1e9;
    }
    Clock::time_point start = Clock::now();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(receiver.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        for (const std::string& path : tree.files) {
            int in = ::open(path.c_str(), O_RDONLY);
            struct stat st;
            fstat(in, &st);
            off_t at = 0;
            while (at < st.st_size &&
                sendfile(fd, in, &at, static_cast<size_t>(st.st_size - at)) > 0) {
            }
            ::close(in);
        }
    }
    ::close(fd);
    if (!receiver.awaitClosed(1))
        std::fprintf(stderr, "ClientUploadBench: the plain receiver did not finish\n");
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    receiver.awaitRemoved();
    return seconds;
}

// A server that only speaks the protocol: it answers every command "OK" and drops the
// bytes an upload announces, so the client's own cost shows without the daemon's.
class ProtocolSink {
public:
    ProtocolSink()
    {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        bind(listen_, reinterpret_cast<sockaddr*>(&a), length);
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        listen(listen_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    ~ProtocolSink()
    {
        shutdown(listen_, SHUT_RDWR);
        close(listen_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    void serve()
    {
        for (;;) {
            int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0)
                return;
            talk(fd);
            close(fd);
        }
    }
    void reply(int fd, const std::string& text)
    {
        send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
    void talk(int fd)
    {
        std::string pending;
        std::vector<char> buffer(1 << 20);
        long long skip = 0;
        for (;;) {
            while (skip == 0) {
                size_t end = pending.find('\n');
                if (end == std::string::npos)
                    break;
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                char word[64] = "";
                long long a = 0, b = 0;
                std::sscanf(line.c_str(), "%63s", word);
                std::string command = word;
                if (command == "PyxP") {
                    reply(fd,
                        "INFO Pyxserver sink\nHINT anonymousUse\nHINT audioCDSupport\n"
                        "HINT maxMBTransferPerProject 1000000\nOK connected\n");
                    continue;
                }
                if (command == "putFile" && std::sscanf(line.c_str(), "%*s %*s %lld", &a) == 1)
                    skip = a;
                else if ((command == "putFileContinue" || command == "putTrack") &&
                    std::sscanf(line.c_str(), "%*s %lld %lld", &a, &b) >= 1)
                    skip = a;
                long long fromBuffer =
                    std::min<long long>(skip, static_cast<long long>(pending.size()));
                pending.erase(0, static_cast<size_t>(fromBuffer));
                skip -= fromBuffer;
                // The reply of an upload comes once its bytes are in.
                replies_.push_back(
                    command == "burnSession" ? "ERR No 1x CD-R writer available!\n" : "OK \n");
                if (skip == 0) {
                    for (const std::string& r : replies_)
                        reply(fd, r);
                    replies_.clear();
                }
            }
            ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            long long used = std::min<long long>(skip, n);
            skip -= used;
            pending.append(buffer.data() + used, static_cast<size_t>(n - used));
            if (skip == 0 && !replies_.empty()) {
                for (const std::string& r : replies_)
                    reply(fd, r);
                replies_.clear();
            }
        }
    }

    int listen_;
    int port_;
    std::thread thread_;
    std::vector<std::string> replies_;
};

struct Timing {
    double real = 0, user = 0, system = 0;
};

// Reads "real user sys" as bash's time with TIMEFORMAT='%R %U %S' writes them.
Timing readTiming(const std::string& path)
{
    Timing t;
    // The client's own message comes first, the times last.
    std::string text = DaemonHarness::readFile(path);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    size_t last = text.rfind('\n');
    std::string times = last == std::string::npos ? text : text.substr(last + 1);
    if (std::sscanf(times.c_str(), "%lf %lf %lf", &t.real, &t.user, &t.system) != 3 ||
        (text.find("No 1x CD-R writer available!") == std::string::npos &&
            text.find("unknown command") == std::string::npos))
        std::fprintf(stderr, "ClientUploadBench: unexpected end of the client: %s\n", text.c_str());
    return t;
}

std::string command(int port, const std::string& tree, const std::string& timing, bool json)
{
    return "TIMEFORMAT='%R %U %S'; { time env -u NO_COLOR PYXSERVER=127.0.0.1:" +
        std::to_string(port) + " " +
        (std::getenv("BENCH_WRAP") ? std::string(std::getenv("BENCH_WRAP")) + " " : std::string()) +
        DaemonHarness::binDir() + "/Pyxclient " + (json ? "--json " : "") + "burn '" + tree +
        "' --project bench" + (json ? " > /dev/null" : "") + "; } 2> " + timing;
}

Timing jsonUpload(int port, const std::string& tree, const std::string& timing)
{
    unlink(timing.c_str());
    std::string line = "bash -c \"" + command(port, tree, timing, true) + "\"";
    // The burn fails after its upload, as the daemon has no writer.
    if (std::system(line.c_str()) == -1)
        std::fprintf(stderr, "ClientUploadBench: cannot run the client\n");
    return readTiming(timing);
}

// The same in a tmux terminal of 120 x 30 on a socket of its own; bounded to 10 minutes.
Timing terminalUpload(int port, const std::string& tree, const std::string& timing)
{
    unlink(timing.c_str());
    std::string socket = "pyxclient-bench-" + std::to_string(getpid());
    std::string script = timing + ".sh";
    DaemonHarness::writeFile(
        script, command(port, tree, timing, false) + "; touch " + timing + ".done\n");
    std::string start =
        "tmux -L " + socket + " -f /dev/null new-session -d -x 120 -y 30 'bash " + script + "'";
    if (std::system(start.c_str()) != 0)
        return Timing();
    struct stat st;
    for (int i = 0; i < 6000 && ::stat((timing + ".done").c_str(), &st) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (std::system(("tmux -L " + socket + " kill-server 2>/dev/null").c_str()) != 0) {
        // the server has ended by itself already
    }
    unlink((timing + ".done").c_str());
    unlink(script.c_str());
    return readTiming(timing);
}

} // namespace

int main(int argc, char** argv)
{
    int files = 10000, runs = 5;
    long long megabytes = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--files"))
            files = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--mb"))
            megabytes = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
    }
    TempDir local("pyxclient-bench");
    std::string root = local.path("tree");
    ::mkdir(root.c_str(), 0755);
    Tree tree = makeTree(root, files, megabytes);
    // Read once, so that every run reads the tree from memory.
    plainUpload(tree, local.path(""));

    DaemonHarness::Options o;
    o.items = {{"maxMBytesPerSession", std::to_string(megabytes * 2 + 100)}};
    o.drives = {"reader"};
    DaemonHarness h(o);
    if (!h.start()) {
        std::fprintf(
            stderr, "ClientUploadBench: the daemon did not start\n%s\n", h.output().c_str());
        return 1;
    }
    double gb = static_cast<double>(tree.bytes) / 1e9;
    ProtocolSink sink;
    std::string timing = local.path("timing");
    // The four sides of a run, in turn; every other run takes them the other way round.
    enum { Plain, Json, Terminal, Sink, Sides };
    std::vector<Timing> times[Sides];
    for (int run = 0; run < runs; run++) {
        for (int k = 0; k < Sides; k++) {
            int side = run % 2 == 0 ? k : Sides - 1 - k;
            Timing t;
            if (side == Plain)
                t.real = plainUpload(tree, local.path(""));
            else if (side == Json)
                t = jsonUpload(h.port(), root, timing);
            else if (side == Terminal)
                t = terminalUpload(h.port(), root, timing);
            else
                t = jsonUpload(sink.port(), root, timing);
            if (t.real > 0)
                times[side].push_back(t);
        }
    }
    for (std::vector<Timing>& side : times) {
        if (side.empty()) {
            std::fprintf(stderr, "ClientUploadBench: a side had no good run\n");
            return 1;
        }
        std::sort(side.begin(), side.end(),
            [](const Timing& a, const Timing& b) { return a.real < b.real; });
    }
    auto median = [](const std::vector<Timing>& side) { return side[side.size() / 2]; };
    // MB/s as min/median/max (the slowest run gives the min).
    auto rates = [&](const std::vector<Timing>& side) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f/%.0f/%.0f MB/s", gb * 1000 / side.back().real,
            gb * 1000 / median(side).real, gb * 1000 / side.front().real);
        return std::string(text);
    };
    double plain = median(times[Plain]).real;
    Timing json = median(times[Json]), terminal = median(times[Terminal]),
           toSink = median(times[Sink]);
    std::printf("tree: %d files, %.2f GB; %d runs of each side, interleaved; min/median/max, "
                "ratios of medians\n",
        files, gb, runs);
    std::printf("plain sender to plain receiver: %s\n", rates(times[Plain]).c_str());
    std::printf("Pyxclient --json > /dev/null:   %s, ratio %.2f, client CPU %.2f s per GB "
                "(user %.2f, sys %.2f)\n",
        rates(times[Json]).c_str(), plain / json.real, (json.user + json.system) / gb, json.user,
        json.system);
    std::printf("Pyxclient with bars in tmux:    %s, ratio %.2f, client CPU %.2f s per GB; bars "
                "cost %+.1f%% of the time\n",
        rates(times[Terminal]).c_str(), plain / terminal.real,
        (terminal.user + terminal.system) / gb, (terminal.real / json.real - 1) * 100);
    std::printf("Pyxclient --json to a protocol sink (no daemon): %s, ratio %.2f, client CPU %.2f "
                "s per GB\n",
        rates(times[Sink]).c_str(), plain / toSink.real, (toSink.user + toSink.system) / gb);
    return 0;
}
