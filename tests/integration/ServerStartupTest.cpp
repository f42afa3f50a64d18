// The daemon from outside: command line, start-up lines, connection dispatch, password
// modes and a busy port.
#include "DaemonHarness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// All the help text after the program's path. The tests compare it byte for byte with the daemon's
// output, so the tabs and the closing empty line count.
const char UsageTail[] = " [options]\n"
                         "\t--config=FILE\tthe configuration file to use\n"
                         "\t--fg\t\tdo not go to the background\n"
                         "\t--stdout\twrite the log to stdout\n"
                         "\n";

// Builds the whole expected help output around the path the daemon was started by. The version is
// spelled out here and again in the identity, log and greeting checks below, so a new version
// number has to be changed in each of them.
std::string usage(const std::string& argv0)
{
    return "Pyxserver 2.6.5d\nCopyright (C) the Pyxserver authors\nUsage: " + argv0 + UsageTail;
}

TEST(DaemonCommandLine, HelpAndUnknownOptionsPrintUsageAndEndWithZero)
{
    DaemonHarness h;
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // The unknown option stands last on purpose: --fg and --stdout have been read by then, and the
    // daemon must still print the help and end with 0 instead of serving.
    const Case cases[] = {
        {"--help", {"--help"}},
        {"options before an unknown one have no effect", {"--fg", "--stdout", "-x"}},
    };
    for (const Case& c : cases) {
        // runPath takes the program and its full argument vector separately, so argv[0] has to be
        // put in by hand. It is the path that the usage line repeats.
        std::vector<std::string> argv = {DaemonHarness::daemonPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        DaemonHarness::Result r = h.runPath(DaemonHarness::daemonPath(), argv, "", 5000);
        EXPECT_EQ(0, r.status) << c.name;
        EXPECT_EQ(usage(DaemonHarness::daemonPath()), r.out) << c.name;
        // A server writes its pid file when it starts, so a missing file is the sign that the
        // daemon ended before that step.
        EXPECT_NE(0, access(h.path("Pyxserver.pid").c_str(), F_OK))
            << c.name << ": no server started";
    }
}

TEST(DaemonStartup, IdentityLinesPidFileAndOrderlyTermination)
{
    // The port comes from the file given with --config, not from PyxserverConfig's.
    DaemonHarness::Options o;
    o.items["portNo"] = std::to_string(DaemonHarness::freePort());
    DaemonHarness* self = nullptr;
    o.beforeStart = [&self](DaemonHarness& h) {
        self = &h;
        DaemonHarness::writeFile(
            h.path("etc/other.conf"), "portNo " + std::to_string(h.port()) + "\nlogLevel 5\n");
        // The path and the port are known only through the harness, so the file is written and the
        // argument added in this hook, which runs before the daemon is started.
        h.options().args.push_back("--config=" + h.path("etc/other.conf"));
    };
    DaemonHarness h(o);
    ASSERT_TRUE(h.start()) << "listening on the port of --config";
    // The port listens before the log is open, so a successful start() does not yet mean that
    // there is any output. The ids line is waited for because the identity line comes ahead of it.
    ASSERT_TRUE(h.waitForOutput("uid = ", 10000));
    std::string out = h.output();
    // The line prefix is six digits, a T with five digits and the log level, for instance "L1".
    // The dots of the version and the asterisks are escaped, as they would otherwise be regex
    // operators.
    std::regex identity(
        R"(\d{6} T\d{5} L1 \*\*\* Pyxserver 2\.6\.5d, \d{4}-\d{2}-\d{2} \d{2}:\d{2}\n)");
    EXPECT_TRUE(std::regex_search(out, identity)) << out;
    // With no user or group configured the daemon keeps the ids it inherits, so those of the test
    // process are the expected ones. The text holds just letters, digits, commas, spaces and
    // equals signs, so it can go into the pattern below unescaped.
    std::string ids = "uid = " + std::to_string(getuid()) +
        ", euid = " + std::to_string(geteuid()) + ", gid = " + std::to_string(getgid()) +
        ", egid = " + std::to_string(getegid());
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\d{6} T\d{5} L1 )" + ids + "\n"))) << out;
    // The listener was opened before the log: its line comes once the log is open.
    ASSERT_TRUE(h.waitForOutput("waiting for request...", 20000));
    EXPECT_TRUE(
        std::regex_search(h.output(), std::regex(R"(\d{6} T\d{5} L1 SO_REUSEADDR activated\n)")))
        << out;
    EXPECT_EQ(std::to_string(h.pid()) + "\n", DaemonHarness::readFile(h.path("Pyxserver.pid")));

    // The handlers are installed after the run-time initialisation; the first wait for
    // a connection shows that they are in place.
    ASSERT_TRUE(h.waitForOutput("waiting for request...", 20000));
    EXPECT_EQ(0, h.stop());
    EXPECT_NE(std::string::npos, h.output().find("sigTermHandler: preparing for termination"));
}

TEST(DaemonSignals, LogTextAndWhatFollows)
{
    struct Case {
        int signo;
        const char* text;
        bool ends; // with status 0
    };
    // The level is part of each text, so a message logged at another level fails the case. The
    // last three signals must end in an orderly exit with status 0, not in a death by signal.
    const Case cases[] = {
        {SIGHUP, "L1 sigHupHandler: reopening the log file", false},
        {SIGPIPE, "L5 sigPipeHandler: broken pipe", false},
        {SIGSEGV, "L1 sigSegvHandler: preparing for termination", true},
        {SIGBUS, "L1 sigBusHandler: preparing for termination", true},
        {SIGABRT, "L1 sigAbrtHandler: preparing for termination", true},
    };
    // Each case gets a fresh daemon, since some of the signals end it and the output of one case
    // must not satisfy the wait of the next.
    for (const Case& c : cases) {
        DaemonHarness h;
        ASSERT_TRUE(h.start()) << c.text;
        // The handlers are installed once the run-time initialisation is done.
        ASSERT_TRUE(h.waitForOutput("waiting for request...", 20000)) << c.text;
        // Sent before the handlers are in place, each of these five signals would end the process
        // by its default action.
        kill(h.pid(), c.signo);
        EXPECT_TRUE(h.waitForOutput(c.text, 5000)) << c.text;
        if (c.ends) {
            EXPECT_EQ(0, h.waitExit(5000)) << c.text;
        } else {
            EXPECT_TRUE(h.running()) << c.text;
            TestClient client(h.port());
            std::vector<std::string> greeting;
            EXPECT_TRUE(client.openProtocol(greeting, 5000)) << c.text << ": still serving";
        }
    }
}

TEST(DaemonStartup, IdentitySwitchDropsGroupsSetsUmaskAndRemovesHome)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch groups";
    struct group* nogroup = getgrnam("nogroup");
    if (!nogroup)
        GTEST_SKIP() << "no group nogroup on this machine";
    DaemonHarness::Options o;
    // Only the group is switched: without a user line the daemon stays root, and this test looks
    // at the group side alone.
    o.rootConfigLines = {"group nogroup"};
    // Set explicitly so that its absence in the tool's environment shows a removal, whatever the
    // environment of the test run holds.
    o.env["HOME"] = "/root";
    // The tools the reload runs inherit the environment: a mkisofs that notes it.
    o.beforeStart = [](DaemonHarness& h) {
        // Removed first because writing to a symbolic link would change the file it points to
        // instead of replacing the entry.
        unlink(h.path("tools/mkisofs").c_str());
        // The script notes its environment and then hands over to the real mkisofs with the same
        // arguments, so the reload still gets a working tool.
        DaemonHarness::writeFile(h.path("tools/mkisofs"),
            "#!/bin/sh\nenv > " + h.path("tool.env") + "\nexec /usr/bin/mkisofs \"$@\"\n");
        chmod(h.path("tools/mkisofs").c_str(), 0755);
    };
    DaemonHarness h(o);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.waitForOutput("waiting for request...", 20000)) << "the reload has run its tools";
    std::string status = DaemonHarness::readFile("/proc/" + std::to_string(h.pid()) + "/status");
    std::string gid = std::to_string(nogroup->gr_gid);
    // The Gid line of /proc lists the real, effective, saved and file system ids in this order;
    // the first two are checked.
    EXPECT_NE(std::string::npos, status.find("Gid:\t" + gid + "\t" + gid)) << status;
    // The kernel ends the list with a space and a newline. Matching both means that nogroup is the
    // one group left: a further group would stand between the id and the line end.
    EXPECT_NE(std::string::npos, status.find("Groups:\t" + gid + " \n")) << status;
    EXPECT_NE(std::string::npos, status.find("Umask:\t0077")) << status;
    // The newline put in front lets a search for "\nNAME=" find a variable on the first line too,
    // and keeps it from matching the tail of a longer name.
    std::string env = "\n" + DaemonHarness::readFile(h.path("tool.env"));
    // This check gives the next one its meaning: with an empty or missing tool.env, HOME would be
    // absent as well.
    EXPECT_NE(std::string::npos, env.find("\nPyxserverConfig="))
        << "the tool ran with our environment" << env;
    EXPECT_EQ(std::string::npos, env.find("\nHOME=")) << "HOME removed";
}

TEST(DaemonStartup, WithoutFgTheParentEndsAndTheChildServes)
{
    DaemonHarness::Options o;
    // Leaving out --fg is what sends the daemon to the background; the log still goes to standard
    // output.
    o.args = {"--stdout"};
    DaemonHarness h(o);
    // The result is not checked, because the process the harness started is the parent, which is
    // meant to end.
    h.start();
    EXPECT_EQ(0, h.waitExit(10000)) << "the parent ends with 0";
    // The child writes the pid file after the parent has ended: wait for its whole line.
    std::string pidText;
    // Up to 500 rounds of 20 ms, so 10 seconds. Waiting for the newline keeps a half-written
    // number from being used: "123" out of "12345\n" would name another process.
    for (int i = 0; i < 500 && (pidText.empty() || pidText.back() != '\n'); i++) {
        usleep(20000);
        pidText = DaemonHarness::readFile(h.path("Pyxserver.pid"));
    }
    ASSERT_FALSE(pidText.empty());
    ASSERT_EQ('\n', pidText.back()) << pidText;
    pid_t child = pid_t(std::stoi(pidText));
    EXPECT_NE(h.pid(), child);
    TestClient c(h.port());
    std::vector<std::string> greeting;
    EXPECT_TRUE(c.openProtocol(greeting, 20000)) << "the child serves";
    c.close();
    // The child is ours too (our child's child): end it by its pid.
    ASSERT_EQ(0, kill(child, SIGTERM));
    bool gone = false;
    for (int i = 0; i < 400 && !gone; i++) {
        // Signal 0 delivers nothing and just tests whether the pid exists. An ended process still
        // counts as existing until it is reaped, hence up to 400 rounds of 50 ms, 20 seconds in
        // all.
        gone = kill(child, 0) != 0;
        usleep(50000);
    }
    EXPECT_TRUE(gone);
    // The harness knows the parent's pid, not this one, so a child that ignored SIGTERM is ended
    // here.
    if (!gone)
        kill(child, SIGKILL);
}

TEST(DaemonStartup, LogFilesGoToTheServerUserWhoLogsIntoTheLogDirectory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch users";
    struct passwd* nobody = getpwnam("nobody");
    struct group* nogroup = getgrnam("nogroup");
    if (!nobody || !nogroup)
        GTEST_SKIP() << "no user nobody or group nogroup on this machine";
    uid_t uid = nobody->pw_uid;
    gid_t gid = nogroup->gr_gid;
    DaemonHarness::Options o;
    // Without --stdout the log goes to the files in the log directory, which is why the test reads
    // log/log instead of the harness's output.
    o.args = {"--fg"};
    o.rootConfigLines = {"user nobody", "group nogroup"};
    o.beforeStart = [](DaemonHarness& h) {
        chmod(h.root().c_str(), 0755); // the server user must reach its log directory
        // Both files are created by the test, which runs as root here. The owner check at the end
        // therefore shows that the daemon handed existing files over to the server user.
        DaemonHarness::writeFile(h.path("log/log"), "");
        DaemonHarness::writeFile(h.path("log/connects"), "");
    };
    DaemonHarness h(o);
    ASSERT_TRUE(h.start());
    std::string ids = "uid = " + std::to_string(uid) + ", euid = " + std::to_string(uid) +
        ", gid = " + std::to_string(gid) + ", egid = " + std::to_string(gid);
    std::string log;
    // Polls for up to 20 seconds. The ids line follows the identity line, so once it is there both
    // can be checked.
    for (int i = 0; i < 400 && log.find(ids) == std::string::npos; i++) {
        usleep(50000);
        log = DaemonHarness::readFile(h.path("log/log"));
    }
    EXPECT_NE(std::string::npos, log.find("*** Pyxserver 2.6.5d, ")) << log;
    EXPECT_NE(std::string::npos, log.find(ids)) << log;
    EXPECT_EQ(std::string::npos, h.output().find("*** Pyxserver")) << "no log on standard output";
    for (const char* name : {"log/log", "log/connects"}) {
        struct stat st;
        ASSERT_EQ(0, stat(h.path(name).c_str(), &st)) << name;
        EXPECT_EQ(uid, st.st_uid) << name;
        EXPECT_EQ(gid, st.st_gid) << name;
    }
}

TEST(DaemonStartup, UnwritablePidFileDoesNotStopTheServer)
{
    DaemonHarness::Options o;
    // The directory does not exist, so creating the file fails even for root, which a mere lack of
    // permissions would not achieve.
    o.env["pidFile"] = "/nonexistent-dir/Pyxserver.pid";
    DaemonHarness h(o);
    ASSERT_TRUE(h.start());
    TestClient c(h.port());
    std::vector<std::string> greeting;
    EXPECT_TRUE(c.openProtocol(greeting, 10000));
}

TEST(DaemonStartup, BusyPortEndsStartWithStatusOne)
{
    // A port of our own that listens from the moment it was found.
    int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(0, bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, listen(busy, 1));
    // The address was zeroed, so bind asked for port 0 and the kernel picked a free one;
    // getsockname tells which. The socket stays open until the daemon has ended, so the port
    // cannot become free in between.
    ASSERT_EQ(0, getsockname(busy, reinterpret_cast<sockaddr*>(&a), &length));
    int port = ntohs(a.sin_port);

    DaemonHarness::Options o;
    o.items["portNo"] = std::to_string(port);
    o.env["PYX_BIND_ATTEMPTS"] = "2";
    DaemonHarness h(o);
    EXPECT_FALSE(h.start());
    EXPECT_EQ(1, h.waitExit(10000));
    // The error output is compared whole, so an additional line for each failed attempt would fail
    // the test.
    EXPECT_EQ(
        "Pyxserver: cannot bind socket to port " + std::to_string(port) + "\n", h.errorOutput());
    close(busy);
}

TEST(DaemonDispatch, PyxPOpensTheProtocolAtOnceAndKeepsPipelinedCommands)
{
    DaemonHarness h;
    ASSERT_TRUE(h.start());
    TestClient c(h.port());
    ASSERT_TRUE(c.connected());
    // Both lines go out in one send, so the command can reach the daemon together with the switch.
    // Input read beyond the first line must be kept for the protocol.
    ASSERT_TRUE(c.sendRaw("pyxp HTTP/1.0\r\nnoop\n"));
    // Without the switch the greeting would come after the 10 seconds of silence.
    std::vector<std::string> greeting;
    // The limit lies below the 10 seconds of silence, so a greeting that came by that slower way
    // would be too late.
    ASSERT_TRUE(c.readReply(greeting, 9000)) << "no 10-second wait";
    EXPECT_EQ(0u, greeting.front().find("INFO Pyxserver 2.6.5d")) << greeting.front();
    EXPECT_EQ("OK connected", greeting.back());
    std::vector<std::string> noop;
    ASSERT_TRUE(c.readReply(noop, 5000)) << "the command sent with PyxP";
    EXPECT_EQ(0u, noop.back().find("OK")) << noop.back();
    EXPECT_TRUE(h.waitForOutput("Connection 1 accepted", 5000));
}

TEST(DaemonDispatch, PeerThatSpeaksHttpFirstGetsNoProtocol)
{
    DaemonHarness h;
    ASSERT_TRUE(h.start());
    TestClient c(h.port());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.sendRaw("GET /index.html HTTP/1.0\r\n\r\n"));
    std::string line, all;
    // Collects whatever is sent until no further line comes. The content of the answer is left
    // open; it just must not contain the protocol's greeting.
    while (c.readLine(line, 20000))
        all += line + "\n";
    EXPECT_EQ(std::string::npos, all.find("OK connected")) << all;
    EXPECT_EQ(std::string::npos, all.find("INFO Pyxserver")) << all;
    EXPECT_TRUE(c.waitClosed(20000)) << "closed, not left waiting";
    // The server still serves the next client.
    TestClient next(h.port());
    std::vector<std::string> greeting;
    EXPECT_TRUE(next.openProtocol(greeting, 5000));
}

TEST(DaemonPasswordModes, UserAddThenPasswdChangeTheAccountsFile)
{
    DaemonHarness::Options o;
    o.accounts = {{"first", "one"}};
    DaemonHarness h(o);
    ASSERT_TRUE(h.start());
    std::string accounts = h.path("etc/accounts");
    // An account line is the id, the password hash and an empty last field, separated by colons.
    std::string start = "first:" + DaemonHarness::passwordHash("one") + ":\n";
    ASSERT_EQ(start, DaemonHarness::readFile(accounts));

    DaemonHarness::Result add = h.runProgram("Pyxuseradd", {"neu"}, "geheim\n");
    EXPECT_EQ(0, add.status) << add.out << add.err;
    EXPECT_EQ("Enter password for neu: ", add.out);
    std::string added = start + "neu:" + DaemonHarness::passwordHash("geheim") + ":\n";
    EXPECT_EQ(added, DaemonHarness::readFile(accounts));

    // Started by its full path, as an administrator would.
    std::string full = std::string(DaemonHarness::binDir()) + "/Pyxpasswd";
    // The first argument is the full path too, so the program has to recognise its mode from a
    // name with directories in front.
    DaemonHarness::Result change = h.runPath(full, {full, "first"}, "anders\n");
    EXPECT_EQ(0, change.status) << change.out << change.err;
    EXPECT_EQ("Enter new password for first: ", change.out);
    // The changed account keeps its place ahead of neu, and neu's line is untouched.
    EXPECT_EQ("first:" + DaemonHarness::passwordHash("anders") +
            ":\nneu:" + DaemonHarness::passwordHash("geheim") + ":\n",
        DaemonHarness::readFile(accounts));

    DaemonHarness::Result again = h.runProgram("Pyxuseradd", {"neu"}, "x\n");
    EXPECT_EQ(1, again.status);
    // The refusal follows the prompt on the same line: the prompt is printed before the id is
    // reported as taken.
    EXPECT_EQ("Enter password for neu: ID already in use.\n", again.out);
    DaemonHarness::Result noId = h.runPath(full, {full}, "");
    EXPECT_EQ(1, noId.status);
    EXPECT_EQ("Usage: " + full + " <userid>\n", noId.out);
}

} // namespace

TEST(DaemonStartup, TheWriterQueuesAreBuiltForTheDetectedDrives)
{
    DaemonHarness::Options o;
    o.drives = {"reader", "cd-writer", "dvd-writer"};
    o.items["logLevel"] = "5";
    DaemonHarness h(o);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.waitForOutput("waiting for request...", 20000)) << h.output();
    std::string out = h.output();
    if (out.find("writers = 3") == std::string::npos)
        GTEST_SKIP() << "the reload found no drives here (it needs root for its checks)";
    EXPECT_NE(std::string::npos, out.find("numOfQueues = 3\n")) << out;
    // Readers sort first; writer 1 names itself by its inquiry.
    std::smatch used;
    ASSERT_TRUE(std::regex_search(out, used, std::regex("L1 CD-writer used: \"([^\"\n]+)\"\n")))
        << out;
    EXPECT_NE(std::string::npos, used[1].str().find("PYXSIM")) << used[1].str();
    // Offsets in the output stand for order in time. If the queue line were missing, find would
    // give npos, the largest value, and this check would fail too.
    EXPECT_LT(out.find("numOfQueues = "), out.find("waiting for request..."))
        << "before the first connection";
    EXPECT_EQ(0, h.stop());
}

// The readiness message for a unit of Type=notify: one datagram on the socket that
// NOTIFY_SOCKET names, a path or an abstract name ('@' first), once the port listens;
// and one more when a stop begins that waits for the discs. A name that nobody has
// bound leaves the server serving (and stopping) all the same.
TEST(DaemonStartup, TellsTheServiceManagerItIsReady)
{
    struct Case {
        const char* name;
        bool abstract;
        bool bound;
    };
    const Case cases[] = {
        {"a path socket", false, true},
        {"an abstract socket", true, true},
        {"a path that nobody has bound", false, false},
    };
    for (const Case& c : cases) {
        // Created outside the hook so that it lives through the whole case. Where it gets bound,
        // that happens before the daemon starts, and the datagrams queue in it until they are
        // read.
        int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        DaemonHarness::Options o;
        o.items["stopGraceSeconds"] = "900";
        o.beforeStart = [&](DaemonHarness& h) {
            // Abstract names have no directory to keep them apart, so the pid and the port make
            // this one unique among test runs on the same machine.
            std::string name = c.abstract
                ? "@pyx-notify-" + std::to_string(getpid()) + "-" + std::to_string(h.port())
                : h.path("notify");
            h.options().env["NOTIFY_SOCKET"] = name;
            if (!c.bound)
                return;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // Copies the name without its terminator, which the zeroed address supplies. For an
            // abstract name the '@' in the first byte is then replaced by the NUL that marks such
            // names.
            std::memcpy(address.sun_path, name.data(), name.size());
            if (c.abstract)
                address.sun_path[0] = '\0';
            // Every byte within the length belongs to an abstract name, so no terminator is
            // counted: "@pyx-notify-12-3456" adds 19 to the offset. A path counts its NUL, so
            // "/tmp/x/notify" adds 13 + 1.
            socklen_t length = offsetof(sockaddr_un, sun_path) + name.size() + (c.abstract ? 0 : 1);
            ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), length))
                << c.name << ": " << name;
        };
        DaemonHarness h(o);
        ASSERT_TRUE(h.start()) << c.name;
        if (c.bound) {
            pollfd ready{listener, POLLIN, 0};
            ASSERT_EQ(1, poll(&ready, 1, 30000)) << c.name << ": no readiness message";
            char message[512];
            ssize_t n = recv(listener, message, sizeof(message), 0);
            ASSERT_GT(n, 0) << c.name;
            EXPECT_EQ("READY=1\nSTATUS=Accepting connections", std::string(message, size_t(n)))
                << c.name;
            // MSG_DONTWAIT makes recv return -1 at once when the queue is empty instead of
            // blocking.
            EXPECT_EQ(-1, recv(listener, message, sizeof(message), MSG_DONTWAIT))
                << c.name << ": one datagram only";
        }
        EXPECT_TRUE(h.waitForOutput("waiting for request...", 20000)) << c.name;
        // The signal is sent directly so that the stopping message can be read before the test
        // waits for the exit.
        ASSERT_EQ(0, kill(h.pid(), SIGTERM));
        if (c.bound) {
            pollfd stopping{listener, POLLIN, 0};
            ASSERT_EQ(1, poll(&stopping, 1, 30000)) << c.name << ": no stopping message";
            char message[512];
            ssize_t n = recv(listener, message, sizeof(message), 0);
            ASSERT_GT(n, 0) << c.name;
            // The 900 is the stopGraceSeconds set above, so the text also shows that the
            // configured value is used.
            EXPECT_EQ("STOPPING=1\nSTATUS=stopping: no new connections and jobs; waiting up to "
                      "900 seconds for the discs being written",
                std::string(message, size_t(n)))
                << c.name;
        }
        // The 20 seconds are far below the 900 of grace: with no disc being written the daemon
        // must not sit the period out.
        EXPECT_EQ(0, h.waitExit(20000)) << c.name << ": nothing to wait for";
        close(listener);
    }
}
