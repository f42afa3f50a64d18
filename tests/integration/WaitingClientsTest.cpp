// Clients that hold a connection without using it, or wait for a session slot, must
// not lock the others out: the idle limit, and leaving the line for a session slot.
#include "DaemonHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

DaemonHarness::Options options(const std::map<std::string, std::string>& items,
    const std::map<std::string, std::string>& env = {})
{
    DaemonHarness::Options o;
    o.items = items;
    o.env = env;
    o.accounts = {{"alice", "secret"}, {"bob", "pw"}};
    return o;
}

bool loginAs(TestClient& client, const std::string& user, const std::string& password)
{
    std::vector<std::string> greeting;
    if (!client.openProtocol(greeting) || greeting.empty() || greeting.back() != "OK connected")
        return false;
    return client.ask("setProtocol 3") == "OK " &&
        client.ask("login " + user + " " + password) == "OK LOGIN completed";
}

// Sends "newSession name" and reads up to the rank hint that shows the client waits.
bool startWaiting(TestClient& client, const std::string& name)
{
    std::string line;
    return client.sendLine("newSession " + name) && client.readLine(line, 10000) &&
        line == "HINT rank 1";
}

// holder takes the only session slot; waiter logs in and waits in line for one.
void fillTheSlot(TestClient& holder, TestClient& waiter)
{
    ASSERT_TRUE(loginAs(holder, "alice", "secret"));
    ASSERT_EQ("OK ", holder.ask("newSession held"));
    ASSERT_TRUE(loginAs(waiter, "bob", "pw"));
    ASSERT_TRUE(startWaiting(waiter, "later"));
}

void pauseMillis(int millis)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

} // namespace

// The idle limit is shortened to one second for the test.
TEST(WaitingClients, IdleConnectionIsClosedButBusyAndWaitingOnesStay)
{
    DaemonHarness h(options({{"maxOpenSessions", "1"}}, {{"PYX_IDLE_SECONDS", "1"}}));
    ASSERT_TRUE(h.start());
    TestClient idle(h.port());
    std::vector<std::string> greeting;
    ASSERT_TRUE(idle.openProtocol(greeting));

    // A client that keeps sending commands, each within the limit, is not idle; one
    // waiting for a session slot runs a command all along.
    TestClient busy(h.port()), waiting(h.port());
    fillTheSlot(busy, waiting);

    // Two and a half seconds pass, the busy client never a second without a command.
    for (int i = 0; i < 5; i++) {
        pauseMillis(500);
        EXPECT_EQ("OK ", busy.ask("noop")) << i;
    }
    EXPECT_TRUE(idle.waitClosed(10000));
    EXPECT_TRUE(h.waitForOutput("connection idle for 1 seconds, holding nothing: closed", 5000));
    EXPECT_EQ("OK ", busy.ask("closeSession"));
    std::vector<std::string> lines;
    ASSERT_TRUE(waiting.readReply(lines, 10000));
    EXPECT_EQ("OK ", lines.back());
}

TEST(WaitingClients, CancelLeavesTheLineForASessionSlot)
{
    DaemonHarness h(options({{"maxOpenSessions", "1"}}));
    ASSERT_TRUE(h.start());
    TestClient holder(h.port()), waiting(h.port());
    fillTheSlot(holder, waiting);
    for (const char* word : {"cancel", "CANCEL"}) {
        if (word[0] == 'C') {
            ASSERT_TRUE(startWaiting(waiting, "later"));
        }
        std::vector<std::string> lines;
        ASSERT_TRUE(waiting.sendLine(word));
        ASSERT_TRUE(waiting.readReply(lines, 10000)) << word;
        EXPECT_EQ("ERR Waiting for session cancelled.", lines.back()) << word;
        // The word was the answer to the wait: the next reply is the next command's.
        EXPECT_EQ("OK ", waiting.ask("noop")) << word;
    }
    // The slot is the next client's as soon as the holder is done.
    EXPECT_EQ("OK ", holder.ask("closeSession"));
    EXPECT_EQ("OK ", waiting.ask("newSession later"));
}

// A client that sent a line while waiting and then hung up must not keep its
// connection slot until a session slot frees.
TEST(WaitingClients, ClientThatLeavesWhileWaitingFreesItsConnectionAtOnce)
{
    DaemonHarness h(options({{"maxOpenSessions", "1"}, {"maxOpenConnections", "2"}}));
    ASSERT_TRUE(h.start());
    TestClient holder(h.port());
    {
        TestClient leaving(h.port());
        fillTheSlot(holder, leaving);
        ASSERT_TRUE(leaving.sendLine("noop"));
    }
    ASSERT_TRUE(h.waitForOutput("Server::waitForService cancelled", 10000));
    ASSERT_TRUE(h.waitForOutput("Server::~Server terminated", 10000));
    TestClient next(h.port());
    std::vector<std::string> greeting;
    ASSERT_TRUE(next.openProtocol(greeting));
    EXPECT_EQ("OK connected", greeting.back());
}
