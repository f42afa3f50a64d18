// What one client may cost the others: command dumps on the log's disk, and password
// guessing.
#include "DaemonHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The pause of the first failed login, shortened for the tests.
const int FirstPause = 20;

DaemonHarness::Options options(int firstPause = FirstPause)
{
    DaemonHarness::Options o;
    o.accounts = {{"alice", "secret"}};
    o.env = {{"PYX_LOGIN_PAUSE_MILLIS", std::to_string(firstPause)}};
    return o;
}

// The && order matters: greeting.back() is evaluated only after openProtocol has succeeded. The
// reply to setProtocol is compared exactly, with its trailing space.
bool openAt3(TestClient& client)
{
    std::vector<std::string> greeting;
    return client.openProtocol(greeting) && greeting.back() == "OK connected" &&
        client.ask("setProtocol 3") == "OK ";
}

// The reply to a login and how long it took, in milliseconds.
std::string timedLogin(TestClient& client, const std::string& password, long* millis)
{
    SteadyClock::time_point t = SteadyClock::now();
    std::string reply = client.ask("login alice " + password);
    *millis =
        (long)std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count();
    return reply;
}

// A directory that cannot be opened counts as 0 files, which fails the caller's comparison with
// 1000. Names starting with a dot, "." and ".." among them, are left out.
int filesIn(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return 0;
    int n = 0;
    while (struct dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            n++;
    closedir(dir);
    return n;
}

// The search resumes one character after each hit, so overlapping hits count: "aa" occurs twice in
// "aaa".
int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at++)
        n++;
    return n;
}

} // namespace

TEST(AbuseLimits, CommandDumpsStopAtAThousand)
{
    DaemonHarness h(options());
    ASSERT_TRUE(h.start());
    TestClient client(h.port());
    ASSERT_TRUE(openAt3(client));
    // Ten more than are kept, so the last ten must be dropped, with a single message for them.
    const int sent = 1010;
    std::string burst;
    for (int i = 0; i < sent; i++)
        burst += "noSuchCommand " + std::to_string(i) + "\n";
    ASSERT_TRUE(client.sendRaw(burst));
    for (int i = 0; i < sent; i++) {
        std::vector<std::string> lines;
        ASSERT_TRUE(client.readReply(lines, 20000)) << i;
        ASSERT_EQ("ERR unknown command", lines.back()) << i;
    }
    // Counted after the last reply has arrived, when all 1010 commands have been handled.
    EXPECT_EQ(1000, filesIn(h.path("log/lineStr")));
    EXPECT_EQ(1,
        occurrences(
            h.output(), "saveLineStr(): 1000 command dumps kept, further ones are dropped"));
    EXPECT_EQ("OK ", client.ask("noop"));
}

TEST(AbuseLimits, FailedLoginsAreAnsweredAfterAGrowingPause)
{
    // Longer pauses than elsewhere: the reset below is told from the longest pause by an
    // upper bound, which needs room for a loaded machine's delays.
    const int pause = 50;
    DaemonHarness h(options(pause));
    ASSERT_TRUE(h.start());
    TestClient client(h.port());
    ASSERT_TRUE(openAt3(client));
    const int expected[] = {1, 2, 4, 8, 16, 16};
    for (int i = 0; i < 6; i++) {
        long took = 0;
        EXPECT_EQ("ERR Invalid password.", timedLogin(client, "wrong", &took)) << i;
        EXPECT_GE(took, expected[i] * pause) << i;
    }
    long took = 0;
    EXPECT_EQ("OK LOGIN completed", timedLogin(client, "secret", &took));
    // A success starts the count again.
    EXPECT_EQ("ERR Invalid password.", timedLogin(client, "wrong", &took));
    EXPECT_GE(took, pause);
    EXPECT_LT(took, 16 * pause);
}

TEST(AbuseLimits, OnePeerGetsTenFailedLoginsAMinute)
{
    DaemonHarness h(options());
    ASSERT_TRUE(h.start());
    // A new connection does not start a new count: the limit is the peer address's.
    TestClient first(h.port()), second(h.port());
    ASSERT_TRUE(openAt3(first));
    ASSERT_TRUE(openAt3(second));
    // The failures alternate, five on each connection, so neither reaches ten by itself.
    for (int i = 0; i < 10; i++)
        EXPECT_EQ("ERR Unknown user.",
            (i % 2 ? second : first).ask("login mallory guess" + std::to_string(i)))
            << i;
    // Even the right password of another account is refused, so the limit depends neither on the
    // user name nor on the password.
    EXPECT_EQ("ERR Too many failed logins, try again later.", first.ask("login alice secret"));
    TestClient third(h.port());
    ASSERT_TRUE(openAt3(third));
    EXPECT_EQ("ERR Too many failed logins, try again later.", third.ask("login alice secret"));
    // Just logins are blocked; the connection still answers other commands.
    EXPECT_EQ("OK ", third.ask("noop"));
}
