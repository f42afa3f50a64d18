// The integration harness: sandbox root, daemon process, helper programs and client.
#include "DaemonHarness.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <crypt.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <grp.h>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. environment() copies the list as the base of what
// the daemon and the tools get.
extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a wait neither shortens nor
// stretches it.
long millisSince(SteadyClock::time_point t)
{
    return long(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count());
}

void sleepMillis(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The null-ended pointer list execve wants, pointing into words (which must outlive it).
std::vector<char*> pointersTo(std::vector<std::string>& words)
{
    // The pointers lead into the strings' own buffers, so words must be final before the call:
    // start() does its erase and push_back on env first.
    std::vector<char*> pointers;
    for (std::string& s : words)
        pointers.push_back(&s[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// The nftw callback. remove() takes files and empty directories alike, and a failure gives a
// nonzero value, which ends the walk and leaves the rest in place.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

// Folds a wait status into one number as shells do: exit(3) gives 3, death by SIGKILL (9) gives
// 137. Callers read a negative value as "no status yet".
int statusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return -1;
}

// Waits up to millis for pid; its status as statusOf, or -1 while it runs.
int reap(pid_t pid, int millis)
{
    SteadyClock::time_point t = SteadyClock::now();
    for (;;) {
        int ws = 0;
        // Asked before the time check, so millis 0 is one look without waiting, as running() and
        // start() use it. A child can be collected only once, so callers keep the status and do
        // not ask again.
        pid_t r = waitpid(pid, &ws, WNOHANG);
        if (r == pid)
            return statusOf(ws);
        if (r < 0 && errno != EINTR)
            return -1;
        if (millisSince(t) >= millis)
            return -1;
        sleepMillis(20);
    }
}

} // namespace

const char* DaemonHarness::daemonPath()
{
    return PYX_DAEMON_PATH;
}
const char* DaemonHarness::binDir()
{
    return PYX_BIN_DIR;
}
const char* DaemonHarness::sourceDir()
{
    return PYX_SOURCE_DIR;
}

DaemonHarness::DaemonHarness() : DaemonHarness(Options()) { }

// Only stores the options, makes the root and takes the port. The files are written in start(), so
// a test can still change options() until then and already use port().
DaemonHarness::DaemonHarness(Options options) : options_(std::move(options))
{
    char dir[] = "/tmp/pyx-daemon-XXXXXX";
    // mkdtemp fills in the X's in place, so dir is a writable array. If it fails, root_ stays
    // empty and start() refuses to run.
    if (mkdtemp(dir))
        root_ = dir;
    reservePort();
}

DaemonHarness::~DaemonHarness()
{
    // A status_ of 0 or more means the process was already collected. Ending the daemon first also
    // completes its output before it is printed below.
    if (pid_ > 0 && status_ < 0)
        stop();
    bool failed = ::testing::Test::HasFailure();
    if (failed) {
        std::cerr << "==== daemon standard output (" << root_ << ")\n"
                  << output() << "==== daemon standard error\n"
                  << errorOutput() << "==== end of daemon output\n";
        std::cerr << "The sandbox stays in " << root_ << "\n";
    } else if (!root_.empty()) {
        // FTW_DEPTH hands over a directory after its contents, since remove() needs it empty.
        // FTW_PHYS does not follow links, so tools/mkisofs goes as a link and its target stays.
        nftw(root_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    releasePort();
}

std::string DaemonHarness::path(const std::string& relative) const
{
    return root_ + "/" + relative;
}

std::string DaemonHarness::readFile(const std::string& path)
{
    return TempDir::readFile(path);
}

void DaemonHarness::writeFile(const std::string& path, const std::string& text)
{
    TempDir::writeFile(path, text);
}

std::string DaemonHarness::passwordHash(const std::string& password)
{
    // crypt_r needs its work area zeroed before first use, which the () does. The structure is
    // large, so it lives on the heap.
    std::unique_ptr<crypt_data> data(new crypt_data());
    const char* h = crypt_r(password.c_str(), "Qv", data.get());
    // crypt_r reports failure with a null pointer or, in some libraries, a string starting with
    // "*". Both become an empty hash.
    if (!h || h[0] == '*' || strlen(h) < 2)
        return "";
    return h + 2;
}

namespace {

// A datagram socket bound to the abstract name ("@" first) that NOTIFY_SOCKET will name;
// -1 when it cannot be made.
int readinessSocket(const std::string& name)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero from a{}, which marks an abstract name, so the "@" is
    // skipped. Such a name leaves no file to remove.
    std::memcpy(a.sun_path + 1, name.data() + 1, name.size() - 1);
    // Every byte counted here belongs to an abstract name, trailing zeros too, so the length must
    // be exact: "@ab" counts 3 bytes, a zero, "a" and "b".
    socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + name.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when "READY=1" arrived on fd within millis.
bool readyMessageArrives(int fd, int millis)
{
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, millis) <= 0)
        return false;
    char message[256];
    // One recv takes one datagram. One without READY=1 gives false and is used up, and start()
    // simply calls again. The byte held back is for the terminator that strstr needs.
    ssize_t n = recv(fd, message, sizeof message - 1, MSG_DONTWAIT);
    if (n <= 0)
        return false;
    message[n] = '\0';
    return std::strstr(message, "READY=1") != nullptr;
}

} // namespace

int DaemonHarness::freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    int port = 0;
    // Binding port 0 lets the kernel choose, and getsockname tells which port it took. The result
    // is 0 when either call fails.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t len = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

bool DaemonHarness::reservePort()
{
    releasePort();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Held on every address, as the daemon binds it: a test client that binds a source
    // address of its own (127.0.0.2) can then never be given this port, which would
    // keep the daemon from binding it.
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // On the first call port_ is 0 and the kernel chooses. Later calls ask for the same number
    // again, so a restarted daemon keeps its port.
    a.sin_port = htons(uint16_t(port_));
    socklen_t len = sizeof a;
    // A new port is taken without SO_REUSEADDR, which is set only once it is bound: the
    // kernel then hands this port to no other bind of port 0 and no outgoing connection
    // (other suites' harnesses among them), while the daemon's own bind, which sets
    // SO_REUSEADDR, shares it until it listens. A port chosen free and then bound in a
    // second step could be taken by another process in between, and a daemon whose port
    // another daemon listens on retries its bind until the start times out.
    bool fresh = port_ == 0;
    // The checks run left to right and stop at the first failure, which gives the order needed: a
    // known port gets the option before bind, so that old connections of the earlier daemon do not
    // block it, a new one only after.
    if (fd < 0 || (!fresh && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (fresh && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // Both fields change only when every step succeeded. After a failure port_ keeps its old value
    // and reservation_ is -1, so start() tries again.
    reservation_ = fd;
    port_ = ntohs(a.sin_port);
    return true;
}

void DaemonHarness::releasePort()
{
    // Gives up the socket but not the number: port_ stays for the clients and for a later
    // reservePort().
    if (reservation_ >= 0)
        ::close(reservation_);
    reservation_ = -1;
}

void DaemonHarness::buildRoot()
{
    const char* dirs[] = {
        "etc", "spool", "log", "projects", "export", "jobs", "http", "tools", "sim"};
    // On a second start the directories exist, mkdir fails without effect, and what the earlier
    // daemon left in them stays.
    for (const char* d : dirs)
        mkdir(path(d).c_str(), 0755);

    // A stop ends the daemon at once, as stop() expects; a test of the stop that lets
    // the discs finish sets its own grace.
    std::map<std::string, std::string> items = {
        {"portNo", std::to_string(port_)}, {"logLevel", "5"}, {"stopGraceSeconds", "0"}};
    if (options_.simulation) {
        items["simulation"] = "on";
        // The simulator's mediainfo is run as the real tool is, so blank and written DVDs differ.
        items["dvd+rw-mediainfoPath"] = std::string(binDir()) + "/dvd+rw-mediainfo-dummy";
    }
    // The test's items come last and replace defaults of the same name: logLevel 2 here wins over
    // 5. A portNo given here changes the file but not port_.
    for (const auto& kv : options_.items)
        items[kv.first] = kv.second;
    std::string config;
    for (const auto& kv : items)
        config += kv.first + " " + kv.second + "\n";
    // These lines are not merged with the items, so they can repeat a name, which the map cannot.
    for (const std::string& line : options_.configLines)
        config += line + "\n";
    // Written anew on each start: changed Options take effect, and edits made to the earlier file
    // are lost.
    writeFile(path("etc/config"), config);

    std::string rootConfig;
    // A user id without a passwd entry, as can happen in a container, leaves the line out.
    if (struct passwd* pw = getpwuid(getuid()))
        rootConfig += std::string("user ") + pw->pw_name + "\n";
    if (struct group* gr = getgrgid(getgid()))
        rootConfig += std::string("group ") + gr->gr_name + "\n";
    for (const std::string& line : options_.rootConfigLines)
        rootConfig += line + "\n";
    writeFile(path("etc/config-root"), rootConfig);

    std::string accounts;
    for (const auto& a : options_.accounts)
        accounts += a.first + ":" + passwordHash(a.second) + ":\n";
    writeFile(path("etc/accounts"), accounts);

    if (options_.simulation) {
        // The simulator's wrapper runs the real mkisofs and lets "-M" read a virtual
        // disc, so that appended sessions keep the files of the earlier ones.
        std::string wrapper = std::string(binDir()) + "/mkisofs-dummy";
        // The pointer may lead into wrapper, which therefore has to live until the symlink call.
        const char* mkisofs =
            access(wrapper.c_str(), X_OK) == 0 ? wrapper.c_str() : "/usr/bin/mkisofs";
        if (symlink(mkisofs, path("tools/mkisofs").c_str()) != 0) {
            // An existing link is fine.
        }
        std::string pyxsim = std::string(binDir()) + "/Pyxsim";
        if (access(pyxsim.c_str(), X_OK) == 0 && !options_.drives.empty()) {
            // runProgram uses environment(), whose PYXSIM_DIR lies in this sandbox, so parallel
            // tests are each given a simulator directory of their own.
            runProgram("Pyxsim", {"reset"}, "");
            for (const std::string& kind : options_.drives)
                runProgram("Pyxsim", {"add", kind}, "");
            // autoload names a drive by its place in options_.drives, so the drives are added
            // first and in that order. With the defaults, "reader" at 0 is passed over and the one
            // call is "autoload 1 CD-R".
            for (size_t i = 0; i < options_.drives.size(); i++)
                if (options_.drives[i] != "reader" && !options_.autoloadMedium.empty())
                    runProgram(
                        "Pyxsim", {"autoload", std::to_string(i), options_.autoloadMedium}, "");
        }
    }
}

std::vector<std::string> DaemonHarness::environment() const
{
    // Built in a map so that each name occurs once and the later source wins: the inherited
    // environment, then the sandbox's paths, then the test's own variables.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; e++) {
        const char* eq = strchr(*e, '=');
        // Splits at the first "=", so "A=b=c" gives the name A and the value "b=c". Entries
        // without "=" are dropped.
        if (eq)
            env[std::string(*e, eq - *e)] = eq + 1;
    }
    env["PyxserverConfig"] = path("etc/config");
    env["BINDIR"] = binDir();
    env["TOOLSDIR"] = path("tools");
    env["HTTPDIR"] = path("http");
    env["LOGDIR"] = path("log");
    env["PROJECTSDIR"] = path("projects");
    env["SPOOLDIR"] = path("spool");
    env["EXPORTDIR"] = path("export");
    env["JOBDIR"] = path("jobs");
    env["PYXSIM_DIR"] = path("sim");
    env["pidFile"] = path("Pyxserver.pid");
    for (const auto& kv : options_.env)
        env[kv.first] = kv.second;
    std::vector<std::string> out;
    for (const auto& kv : env)
        out.push_back(kv.first + "=" + kv.second);
    return out;
}

bool DaemonHarness::portListens() const
{
    // Read the kernel's socket table rather than connect: a probe connection would
    // count as a connection of the daemon.
    char hexPort[8];
    // The table shows a local address as hex digits, a colon and the port in four upper-case hex
    // digits: port 8080 ends in ":1F90", the 5 characters compared below.
    snprintf(hexPort, sizeof hexPort, ":%04X", port_);
    // A daemon that listens on an IPv6 socket appears only in the second table, even if it takes
    // IPv4 connections too.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream f(table);
        std::string line;
        std::getline(f, line);
        while (std::getline(f, line)) {
            std::istringstream words(line);
            std::string slot, local, remote, state;
            words >> slot >> local >> remote >> state;
            // 0A is the kernel's listening state. The harness's own reservation is bound but does
            // not listen, so it cannot be mistaken for the daemon.
            if (state == "0A" && local.size() > 5 &&
                local.compare(local.size() - 5, 5, hexPort) == 0)
                return true;
        }
    }
    return false;
}

bool DaemonHarness::start()
{
    // A second start after the daemon ended holds the port again for the new daemon.
    if (root_.empty() || running() || (reservation_ < 0 && !reservePort()))
        return false;
    // Cleared because running(), waitExit() and stop() take a status of 0 or more to mean that the
    // daemon has ended.
    status_ = -1;
    // Comes before beforeStart, so the hook finds the finished root and can overwrite its files.
    buildRoot();
    if (options_.beforeStart)
        options_.beforeStart(*this);

    // The daemon listens before it has checked its tools and built its objects; a test
    // that changes the sandbox as soon as start() returns would race with those checks.
    // So the harness waits for the readiness message that a service manager gets, on a
    // socket of its own, unless the test listens for that message itself.
    int ready = -1;
    // Read after beforeStart, which may have changed options_.env.
    std::vector<std::string> env = environment();
    if (options_.env.count("NOTIFY_SOCKET") == 0) {
        // The process id keeps parallel test programs apart, the counter the starts within one
        // program. An abstract name in use would make bind fail.
        static std::atomic<int> starts{0};
        std::string name =
            "@pyx-harness-" + std::to_string(getpid()) + "-" + std::to_string(starts++);
        ready = readinessSocket(name);
        if (ready < 0)
            return false;
        // Drops a NOTIFY_SOCKET that the test process itself inherited. With two entries it would
        // be unclear which one the daemon reads.
        env.erase(std::remove_if(env.begin(), env.end(),
                      [](const std::string& e) { return e.rfind("NOTIFY_SOCKET=", 0) == 0; }),
            env.end());
        env.push_back("NOTIFY_SOCKET=" + name);
    }
    std::vector<char*> envp = pointersTo(env);
    std::vector<std::string> args = {daemonPath()};
    args.insert(args.end(), options_.args.begin(), options_.args.end());
    std::vector<char*> argv = pointersTo(args);
    // The strings and pointer lists are made before the fork: in the child, memory allocation
    // could hang on a lock that another thread held at that moment.
    std::string outPath = path("daemon.out"), errPath = path("daemon.err");

    pid_ = fork();
    if (pid_ == 0) {
        // O_TRUNC empties the file, so after a restart output() and countInOutput() see only the
        // latest run.
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails; start() then finds status 127. _exit skips the exit
        // handlers and stream buffers copied from the test process.
        _exit(127);
    }
    if (pid_ < 0) {
        if (ready >= 0)
            ::close(ready);
        return false;
    }
    SteadyClock::time_point t = SteadyClock::now();
    bool served = false;
    while (!served && millisSince(t) < options_.startMillis) {
        if (ready >= 0) {
            // This call itself waits up to 20 ms for a message and so paces the loop.
            // portListens() returns at once and needs the sleep.
            served = readyMessageArrives(ready, 20);
        } else {
            served = portListens();
            if (!served)
                sleepMillis(20);
        }
        // Looks for an early end so that a daemon that fails at startup does not cost the whole
        // startMillis.
        int s = served ? -1 : reap(pid_, 0);
        if (s >= 0) {
            status_ = s;
            break;
        }
    }
    if (ready >= 0)
        ::close(ready);
    // After a failed start the reservation stays for the next try. After a time-out the daemon may
    // still run, with status_ at -1, so stop() or the destructor still ends it.
    if (served)
        releasePort();
    return served;
}

bool DaemonHarness::running()
{
    if (pid_ <= 0 || status_ >= 0)
        return false;
    int s = reap(pid_, 0);
    if (s >= 0)
        status_ = s;
    return status_ < 0;
}

int DaemonHarness::waitExit(int millis)
{
    if (pid_ <= 0)
        return -1;
    // While the daemon runs on, status_ stays -1, so this can be called again with more time.
    if (status_ < 0)
        status_ = reap(pid_, millis);
    return status_;
}

int DaemonHarness::stop(int killMillis)
{
    if (pid_ <= 0)
        return -1;
    // A collected pid may already belong to another process, so no signal is sent once the status
    // is known.
    if (status_ >= 0)
        return status_;
    kill(pid_, SIGTERM);
    status_ = reap(pid_, killMillis);
    if (status_ < 0) {
        // SIGKILL cannot be caught, so a daemon that had to be killed shows up as 137. The second
        // wait collects it.
        kill(pid_, SIGKILL);
        status_ = reap(pid_, 10000);
    }
    return status_;
}

std::string DaemonHarness::output() const
{
    return readFile(root_ + "/daemon.out");
}

std::string DaemonHarness::errorOutput() const
{
    return readFile(root_ + "/daemon.err");
}

bool DaemonHarness::waitForOutput(const std::string& text, int millis, size_t times)
{
    SteadyClock::time_point t = SteadyClock::now();
    for (;;) {
        // Checked before the time, so text already there counts even with millis 0. Each round
        // reads the whole output file again.
        if (countInOutput(text) >= times)
            return true;
        if (millisSince(t) >= millis)
            return false;
        sleepMillis(50);
    }
}

size_t DaemonHarness::countInOutput(const std::string& text) const
{
    std::string out = output();
    size_t n = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
        n++;
    return n;
}

DaemonHarness::Result DaemonHarness::runProgram(const std::string& name,
    const std::vector<std::string>& args, const std::string& input, int millis)
{
    std::vector<std::string> argv = {name};
    argv.insert(argv.end(), args.begin(), args.end());
    return runPath(std::string(binDir()) + "/" + name, argv, input, millis);
}

DaemonHarness::Result DaemonHarness::runPath(const std::string& program,
    const std::vector<std::string>& argvIn, const std::string& input, int millis)
{
    Result result;
    std::vector<std::string> env = environment();
    std::vector<char*> envp = pointersTo(env);
    std::vector<std::string> args = argvIn;
    std::vector<char*> argv = pointersTo(args);
    // The names are fixed for the root, so runs on one harness must not overlap, and each run
    // replaces the files of the one before.
    std::string inPath = path("program.in"), outPath = path("program.out"),
                errPath = path("program.err");
    // Input and output go through files, not pipes, so a program that ignores its input or writes
    // a lot cannot block against the harness.
    writeFile(inPath, input);

    pid_t pid = fork();
    if (pid == 0) {
        int in = open(inPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0)
        return result;
    result.status = reap(pid, millis);
    // Kills and collects a program that ran out of time, but leaves status at -1 so the caller can
    // tell this from an exit. What it wrote until then is still returned.
    if (result.status < 0) {
        kill(pid, SIGKILL);
        reap(pid, 5000);
    }
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

// ---- TestClient ---------------------------------------------------------------------

TestClient::TestClient(int port, int connectMillis) : TestClient(port, "", connectMillis) { }

TestClient::TestClient(int port, const std::string& source, int connectMillis)
{
    SteadyClock::time_point t = SteadyClock::now();
    do {
        // Each try takes a new socket, as the state of one after a failed connect is not defined.
        // The loop tries at least once, and fd_ stays -1 if no try succeeds.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!source.empty()) {
            struct sockaddr_in from = {};
            from.sin_family = AF_INET;
            // The port is chosen at connect time, among those that nothing has bound.
            int on = 1;
            setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
            // A source address that does not parse or cannot be bound ends the attempt at once;
            // only a failed connect is retried.
            if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
                bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                ::close(fd);
                return;
            }
        }
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            fd_ = fd;
            return;
        }
        ::close(fd);
        sleepMillis(50);
    } while (millisSince(t) < connectMillis);
}

TestClient::~TestClient()
{
    close();
}

void TestClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close(), such as the destructor's, do nothing. pending_ is kept, so lines
    // already received can still be read.
    fd_ = -1;
}

bool TestClient::sendRaw(const std::string& bytes)
{
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error instead of a SIGPIPE that would end the test program.
        ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return fd_ >= 0;
}

bool TestClient::sendLine(const std::string& text)
{
    return sendRaw(text + "\n");
}

bool TestClient::readLine(std::string& line, int millis)
{
    SteadyClock::time_point t = SteadyClock::now();
    for (;;) {
        // Looks in pending_ before the socket: one receive can bring several lines, and those are
        // handed out even after the stream has ended. An unfinished last line stays in pending_.
        size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            pending_.erase(0, nl + 1);
            return true;
        }
        if (fd_ < 0 || ended_)
            return false;
        if (!receive(millis - millisSince(t)))
            return false;
    }
}

bool TestClient::readBytes(std::string& bytes, size_t n, int millis)
{
    SteadyClock::time_point t = SteadyClock::now();
    // Draws on the same buffer as readLine, so bytes that arrived together with a line are not
    // lost. On failure the partial data stays in pending_.
    while (pending_.size() < n) {
        if (fd_ < 0 || ended_ || !receive(millis - millisSince(t)))
            return false;
    }
    bytes = pending_.substr(0, n);
    pending_.erase(0, n);
    return true;
}

bool TestClient::receive(long millis)
{
    // Callers pass what is left of their time, which may be negative; poll would take a negative
    // value as "wait for ever".
    if (millis <= 0)
        return false;
    struct pollfd p = {fd_, POLLIN, 0};
    int r = poll(&p, 1, int(millis));
    // An interrupted wait is no time-out: the caller works out its remaining time and calls again.
    if (r < 0 && errno == EINTR)
        return true;
    if (r <= 0)
        return false;
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR)
        return true;
    // A read error, such as a reset connection, counts as the end of the stream just like an
    // orderly close.
    if (n <= 0)
        ended_ = true;
    else
        pending_.append(buf, size_t(n));
    return true;
}

bool TestClient::readReply(std::vector<std::string>& lines, int millis)
{
    SteadyClock::time_point t = SteadyClock::now();
    std::string line;
    for (;;) {
        long left = millis - millisSince(t);
        // The time is checked here too, because readLine would go on handing out buffered lines
        // after the deadline.
        if (left <= 0 || !readLine(line, int(left)))
            return false;
        lines.push_back(line);
        // Only the beginning is compared, so an information line that starts with "OK" or "ERR"
        // would also end the reply.
        if (line.compare(0, 2, "OK") == 0 || line.compare(0, 3, "ERR") == 0)
            return true;
    }
}

bool TestClient::openProtocol(std::vector<std::string>& greeting, int millis)
{
    return sendLine("PyxP") && readReply(greeting, millis);
}

std::string TestClient::ask(
    const std::string& line, std::vector<std::string>* info, int millis, const std::string& bytes)
{
    std::vector<std::string> lines;
    // The bytes follow the line without waiting for an answer in between. On failure info is left
    // untouched.
    if (!sendRaw(line + "\n" + bytes) || !readReply(lines, millis))
        return "<no reply>";
    // A successful readReply has added at least the final line, so end() - 1 is valid.
    if (info)
        info->assign(lines.begin(), lines.end() - 1);
    return lines.back();
}

bool TestClient::readAll(std::string& bytes, int millis)
{
    SteadyClock::time_point t = SteadyClock::now();
    while (fd_ >= 0 && !ended_) {
        if (!receive(millis - millisSince(t)))
            break;
    }
    // Handed over on a time-out as well, so a false result still comes with what arrived,
    // including bytes left over from earlier reads.
    bytes = pending_;
    pending_.clear();
    return ended_;
}

bool TestClient::waitClosed(int millis)
{
    SteadyClock::time_point t = SteadyClock::now();
    pending_.clear();
    while (fd_ >= 0 && !ended_) {
        if (!receive(millis - millisSince(t)))
            return false;
        pending_.clear();
    }
    return ended_;
}

std::unique_ptr<TestClient> oneFileProject(int port, const std::string& name,
    const std::vector<std::string>& options, const std::string& bytes)
{
    std::unique_ptr<TestClient> client(new TestClient(port));
    std::vector<std::string> greeting;
    // EXPECT rather than ASSERT, which can only be used in functions returning void. After a
    // failed step the others still run and a client is returned.
    EXPECT_TRUE(client->openProtocol(greeting));
    EXPECT_EQ("OK ", client->ask("setProtocol 3"));
    EXPECT_EQ("OK ", client->ask("newSession " + name));
    // The size announced must match the bytes sent behind the line: name "a" and bytes "hello"
    // give "putFile a.txt 5 644 1000000000" and then the 5 bytes.
    EXPECT_EQ("OK file stored",
        client->ask("putFile " + name + ".txt " + std::to_string(bytes.size()) + " 644 1000000000",
            nullptr, 20000, bytes));
    for (const std::string& option : options)
        EXPECT_EQ("OK ", client->ask(option)) << option;
    return client;
}

bool haveTool(const char* name)
{
    // "command -v" also finds shell builtins. Its output is discarded; only the exit status 0
    // counts.
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string shell(const std::string& command)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    // Appends by count, so zero bytes in the output are kept.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    // The command's exit status is dropped; a caller that needs it has to print it within the
    // command.
    pclose(pipe);
    return out;
}
