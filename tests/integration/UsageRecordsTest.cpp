// The usage records against the running daemon: every protocol connection leaves its
// "connects" line in the log directory when it ends.
#include "DaemonHarness.h"

#include "support/TextLines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A protocol session at level 3.
bool openSession(TestClient& c)
{
    std::vector<std::string> greeting;
    return c.openProtocol(greeting) && c.ask("setProtocol 3") == "OK ";
}

// Waits until the file holds n lines; the lines it holds then.
std::vector<std::string> waitForLines(const std::string& path, size_t n, int millis = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    std::vector<std::string> got = splitLines(DaemonHarness::readFile(path));
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        got = splitLines(DaemonHarness::readFile(path));
    }
    return got;
}

TEST(UsageRecords, EveryProtocolConnectionWritesItsConnectsLine)
{
    DaemonHarness::Options o;
    o.accounts = {{"alice", "secret"}};
    DaemonHarness h(o);
    ASSERT_TRUE(h.start());
    const std::string connects = h.path("log/connects");

    {
        // Nobody logs in; the name from "system" and "user" has a blank in it.
        TestClient c(h.port());
        ASSERT_TRUE(openSession(c));
        EXPECT_EQ("OK ", c.ask("system my\\_pc"));
        EXPECT_EQ("OK ", c.ask("user bob x"));
    }
    std::vector<std::string> got = waitForLines(connects, 1);
    ASSERT_EQ(1u, got.size());
    EXPECT_TRUE(std::regex_match(
        got[0], std::regex(R"(\d{8} \d\d:\d\d:\d\d my_pc-bob-x {10}00:00:\d\d {10}0)")))
        << got[0];

    {
        // A logged-in upload: the announced bytes are counted, the failed one too.
        TestClient c(h.port());
        ASSERT_TRUE(openSession(c));
        EXPECT_EQ("OK LOGIN completed", c.ask("login alice secret"));
        EXPECT_EQ("OK ", c.ask("newSession proj"));
        EXPECT_EQ("OK file created", c.ask("putFileStart a.txt"));
        EXPECT_EQ("OK file continued", c.ask("putFileContinue 11", nullptr, 20000, "hello world"));
        EXPECT_EQ("OK file closed", c.ask("putFileEnd -1 0"));
        EXPECT_EQ(0u, c.ask("putFileContinue 5", nullptr, 20000, "12345").find("ERR "))
            << "no file open";
    }
    got = waitForLines(connects, 2);
    ASSERT_EQ(2u, got.size());
    EXPECT_TRUE(
        std::regex_match(got[1], std::regex(R"(\d{8} \d\d:\d\d:\d\d alice {16}00:00:\d\d {9}16)")))
        << got[1];
}

} // namespace
