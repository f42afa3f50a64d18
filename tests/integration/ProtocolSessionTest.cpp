// The protocol session against the running daemon: greeting, admission, the loop's
// rules, login, the option commands, and bad input that must not hurt anyone else.
#include "DaemonHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The greeting file is written before the daemon starts. Its two lines let a test see that each
// becomes an INFO line of its own. A test passes items for settings that differ from the defaults,
// such as maxOpenConnections.
DaemonHarness::Options options(const std::map<std::string, std::string>& items = {})
{
    DaemonHarness::Options o;
    o.items = items;
    o.accounts = {{"alice", "secret"}};
    o.beforeStart = [](DaemonHarness& h) {
        DaemonHarness::writeFile(h.path("etc/greeting"), "Hello from the test\nSecond line\n");
    };
    return o;
}

// The final reply of one command line.
std::string ask(TestClient& client, const std::string& line)
{
    std::vector<std::string> lines;
    // "<no reply>" equals no reply a test expects, so a timeout or a lost connection fails the
    // caller's comparison.
    if (!client.sendLine(line) || !client.readReply(lines, 10000))
        return "<no reply>";
    return lines.back();
}

// After whatever was sent before: a marker command with a reply of its own, then
// "noop"; true when the replies reach the marker and "noop" is answered "OK ".
bool stillAnswers(TestClient& client)
{
    // Earlier input must end with a newline, or the marker would become part of its last line.
    // "noop" alone would not do as a marker, since many commands answer "OK ".
    if (!client.sendRaw("setVolumeID\nnoop\n"))
        return false;
    std::vector<std::string> lines;
    // How many replies the earlier input causes is unknown, so they are skipped up to the
    // marker's; the bound ends the search if that never comes.
    for (int replies = 0; replies < 1000; replies++) {
        if (!client.readReply(lines, 20000))
            return false;
        // The very next reply must be that of "noop": a stray extra reply would show here unless
        // it were "OK " too.
        if (lines.back() == "ERR setVolumeID <ID>")
            return client.readReply(lines, 10000) && lines.back() == "OK ";
    }
    return false;
}

TEST(ProtocolSession, SilentClientIsGreetedAfterTenSeconds)
{
    DaemonHarness h(options());
    ASSERT_TRUE(h.start());
    TestClient client(h.port());
    ASSERT_TRUE(client.connected());
    // The clock starts only once the connection stands, so the wait measured may fall a little
    // short of ten seconds; hence the lower bound of 9500. The read waits up to 20000 ms, so a
    // greeting later than 15000 fails on the time and not on a missing reply.
    SteadyClock::time_point t = SteadyClock::now();
    std::vector<std::string> lines;
    ASSERT_TRUE(client.readReply(lines, 20000));
    long waited =
        (long)std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count();
    EXPECT_GE(waited, 9500);
    EXPECT_LT(waited, 15000);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ("INFO Pyxserver 2.6.5d", lines[0]);
    EXPECT_EQ("OK connected", lines.back());
    // 0 stands for "not found yet", which is free because index 0 holds the version line and the
    // loop starts at 1. Lines before the greeting text must begin with "HINT ".
    size_t hello = 0;
    for (size_t i = 1; i + 1 < lines.size(); i++) {
        if (lines[i] == "INFO Hello from the test") {
            hello = i;
        } else if (!hello) {
            EXPECT_EQ(0u, lines[i].find("HINT ")) << lines[i];
        }
    }
    ASSERT_NE(0u, hello);
    EXPECT_EQ("INFO Second line", lines[hello + 1]);
    // The greeting's two lines and "OK connected" are the last three, with nothing between them:
    // hello, hello + 1 and hello + 2.
    EXPECT_EQ(hello + 3, lines.size());
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "HINT maxCopies 10"));
}

TEST(ProtocolSession, LoopRulesAndPipelinedCommands)
{
    DaemonHarness h(options());
    ASSERT_TRUE(h.start());
    {
        TestClient client(h.port());
        std::vector<std::string> lines;
        // Commands sent together with the request line are not lost.
        ASSERT_TRUE(client.sendRaw("PyxP\nNOOP\nnoop\nsetSpeed x\n"));
        ASSERT_TRUE(client.readReply(lines, 10000));
        EXPECT_EQ("OK connected", lines.back());
        // The replies come in the order of the commands, one each; "NOOP" and "noop" are the same
        // command.
        for (const char* expected : {"OK ", "OK ", "ERR missing or invalid argument"}) {
            ASSERT_TRUE(client.readReply(lines, 10000));
            EXPECT_EQ(expected, lines.back());
        }
        EXPECT_EQ("ERR unknown command", ask(client, "frobnicate"));
        EXPECT_EQ("OK ", ask(client, "quit"));
        EXPECT_TRUE(client.waitClosed(5000));
    }
    {
        TestClient client(h.port());
        std::vector<std::string> greeting;
        ASSERT_TRUE(client.openProtocol(greeting));
        // A control character costs the client its connection, whereas after the unknown command
        // above "quit" was still answered.
        EXPECT_EQ("ERR command contains control-characters", ask(client, "no\top"));
        EXPECT_TRUE(client.waitClosed(5000));
    }
}

TEST(ProtocolSession, ClientOverTheLimitIsRefused)
{
    DaemonHarness h(options({{"maxOpenConnections", "1"}}));
    ASSERT_TRUE(h.start());
    TestClient first(h.port());
    std::vector<std::string> lines;
    ASSERT_TRUE(first.openProtocol(lines));
    ASSERT_EQ("OK connected", lines.back());
    TestClient second(h.port());
    // A refused client also gets a complete reply to its request, so openProtocol succeeds and
    // only the last line tells the refusal.
    ASSERT_TRUE(second.openProtocol(lines));
    EXPECT_EQ("ERR 1 users (the maximum) are already connected", lines.back());
    EXPECT_TRUE(second.waitClosed(5000));
    EXPECT_EQ("OK ", ask(first, "noop"));
    // The daemon may notice the close a little later, so up to 50 new connections are tried, 100
    // ms apart. Each attempt needs a connection of its own, because a refused one is closed.
    first.close();
    // The place is free again once the first has gone.
    for (int attempt = 0; attempt < 50; attempt++) {
        TestClient third(h.port());
        ASSERT_TRUE(third.openProtocol(lines));
        if (lines.back() == "OK connected")
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the place of a closed connection was not given back";
}

TEST(ProtocolSession, LoginAtLevelThreeChecksTheAccountsFile)
{
    DaemonHarness h(options());
    ASSERT_TRUE(h.start());
    TestClient client(h.port());
    std::vector<std::string> lines;
    ASSERT_TRUE(client.openProtocol(lines));
    // One session, so the order matters: level 3 comes before the logins, and the refused logins
    // before the good one. The "add" after "saveProject demo" ends up in alice's file demo, while
    // "listProjects" does not.
    const std::pair<const char*, const char*> cases[] = {
        {"setProtocol 3", "OK "},
        {"login alice wrong", "ERR Invalid password."},
        {"login bob secret", "ERR Unknown user."},
        {"login alice", "ERR error in command"},
        {"login alice secret", "OK LOGIN completed"},
        {"saveProject demo", "OK "},
        {"add a b", "OK "},
        {"listProjects", "OK "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ask(client, c.first)) << c.first;
    EXPECT_EQ("add a b\n", DaemonHarness::readFile(h.path("projects/alice/demo")));
    // The log holds the hash, never the password.
    EXPECT_EQ(std::string::npos, h.output().find("secret"));
    EXPECT_NE(std::string::npos,
        h.output().find("command: <login alice " + DaemonHarness::passwordHash("secret") + ">"));
}

TEST(ProtocolSession, OptionCommandsAndTheirErrors)
{
    DaemonHarness h(options({{"maxCopies", "4"}}));
    ASSERT_TRUE(h.start());
    TestClient client(h.port());
    std::vector<std::string> lines;
    ASSERT_TRUE(client.openProtocol(lines));
    // With maxCopies 4, the values 0 and 5 lie just outside the range and 4 is its upper end.
    // 4294967297 is 2^32 + 1: cut to 32 bits it would be 1 and pass as valid. "changePassword"
    // gets its error because this session never logs in.
    const std::pair<const char*, const char*> cases[] = {
        {"setCopies 0", "ERR missing or invalid argument"},
        {"setCopies 5", "ERR missing or invalid argument"},
        {"setCopies 4", "OK "},
        {"setSpeed 48", "OK "},
        {"setSpeed", "ERR missing or invalid argument"},
        // Below 1 every drive, a reader too, would have suited the job.
        {"setSpeed -7", "ERR missing or invalid argument"},
        {"setSpeed 0", "ERR missing or invalid argument"},
        {"setSpeed 4294967297", "ERR missing or invalid argument"},
        {"setCopies 4294967297", "ERR missing or invalid argument"},
        {"setVolumeID", "ERR setVolumeID <ID>"},
        {"setVolumeID "
         "0123456789012345678901234567890123456789",
            "OK "},
        {"setAcceptKey", "ERR setAcceptKey <key>"},
        {"setWriteProtection", "ERR setWriteProtection <key>"},
        {"setBootImage ../x", "ERR file name contains /../"},
        {"setMedium", "ERR setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R]"},
        {"setMedium CD-R", "OK "},
        {"setMedium DVD+BD", "ERR No DVD+BD writer available!"},
        {"setProtocol four", "ERR invalid"},
        {"setJoliet", "OK "},
        {"setRockRidge", "OK "},
        {"resetOptions", "OK "},
        {"newAccount x y", "ERR Ask the admin for an account!"},
        {"changePassword x", "ERR Not logged in."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ask(client, c.first)) << c.first;
    // Consumed without a reply: the next answer belongs to "noop".
    ASSERT_TRUE(client.sendLine("cancel"));
    ASSERT_TRUE(client.sendLine("setAcceptMedium"));
    EXPECT_EQ("OK ", ask(client, "noop"));
}

TEST(ProtocolSession, BadInputHurtsNoOtherConnection)
{
    DaemonHarness h(options());
    ASSERT_TRUE(h.start());
    // Connected before any bad input and kept open throughout, so harm done to another connection
    // would show here.
    TestClient watcher(h.port());
    std::vector<std::string> lines;
    ASSERT_TRUE(watcher.openProtocol(lines));

    // Every entry ends with a newline, as stillAnswers() needs. The first gives its length, 4 + 3
    // + 1 = 8, because a plain literal would end at the first NUL. -2147483649 is one below the
    // smallest 32-bit integer.
    std::vector<std::string> junk = {
        std::string("noop\0\0\0\n", 8), // NUL bytes
        std::string("\xff\xfe\x80garbage\x7f\n"), // high bytes
        "setCopies 99999999999999999999999999\n", // overflowing number
        "setSpeed -2147483649\n",
        "setProtocol 4\nsetVolumeID %u%u%uZZZZ%\n",
        "putFileContinue -5\n",
        "newSession\nputFile a -1 644 0\n",
    };
    for (const std::string& bytes : junk) {
        TestClient client(h.port());
        ASSERT_TRUE(client.openProtocol(lines));
        ASSERT_TRUE(client.sendRaw(bytes));
        EXPECT_TRUE(stillAnswers(client)) << bytes.substr(0, 40);
    }
    // A line over the limit ends only that connection.
    for (const std::string& bytes :
        {std::string(100000, 'x') + "\n", std::string(5000, '%') + "\n"}) {
        TestClient client(h.port());
        ASSERT_TRUE(client.openProtocol(lines));
        ASSERT_TRUE(client.sendRaw(bytes));
        // The reply read here is the one to the overlong line, not to this "noop".
        EXPECT_EQ("ERR command too long", ask(client, "noop")) << bytes.substr(0, 40);
        EXPECT_TRUE(client.waitClosed(10000));
        EXPECT_TRUE(stillAnswers(watcher));
    }
    // Binary junk with control bytes ends only that connection.
    for (int seed = 1; seed <= 20; seed++) {
        TestClient client(h.port());
        ASSERT_TRUE(client.openProtocol(lines));
        std::string bytes;
        // A fixed seed gives the same bytes in every run. The unsigned arithmetic wraps at 2^32,
        // and the top byte is taken because the low bits of such a generator repeat after short
        // periods.
        unsigned x = seed * 2654435761u;
        for (int i = 0; i < 3000; i++) {
            x = x * 1103515245u + 12345u;
            bytes += char(x >> 24);
        }
        // The result is not checked: the daemon may close at the first control character, while
        // the rest is still being sent.
        client.sendRaw(bytes);
        if (seed % 2)
            client.close(); // a sudden disconnect in the middle
        else
            client.waitClosed(10000);
    }
    // A line cut off by the peer's disconnect.
    {
        TestClient client(h.port());
        ASSERT_TRUE(client.openProtocol(lines));
        client.sendRaw("setVolumeID half");
        client.close();
    }
    // Three things must hold after all this: the old connection answers, a new one is admitted,
    // and the process is still running.
    EXPECT_EQ("OK ", ask(watcher, "noop"));
    TestClient late(h.port());
    ASSERT_TRUE(late.openProtocol(lines));
    EXPECT_EQ("OK connected", lines.back());
    EXPECT_TRUE(h.running());
}

} // namespace
