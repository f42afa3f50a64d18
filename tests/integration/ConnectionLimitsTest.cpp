// What idle and numerous clients may take from the others: the idle limit of a
// connection that holds nothing, and the protocol connections of one peer address.
#include "DaemonHarness.h"
#include "WebClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// The final line of the greeting of a new protocol client from source ("" for
// 127.0.0.1), or "<no greeting>". The client is kept in clients.
std::string connect(
    std::vector<std::unique_ptr<TestClient>>& clients, int port, const std::string& source = "")
{
    clients.emplace_back(new TestClient(port, source));
    std::vector<std::string> greeting;
    if (!clients.back()->openProtocol(greeting) || greeting.empty())
        return "<no greeting>";
    return greeting.back();
}

// Connects new clients from source until one is admitted (a closed connection gives its
// place back once the server has seen it go); false when none was within 50 tries.
bool admittedSoon(int port, const std::string& source, std::unique_ptr<TestClient>& admitted)
{
    for (int attempt = 0; attempt < 50; attempt++) {
        admitted.reset(new TestClient(port, source));
        std::vector<std::string> greeting;
        if (admitted->openProtocol(greeting) && !greeting.empty() &&
            greeting.back() == "OK connected")
            return true;
        admitted->waitClosed(5000);
    }
    return false;
}

// Raises this process's descriptor limit (which the daemon inherits) to at least n;
// false when the hard limit does not allow it.
bool allowDescriptors(rlim_t n)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= n)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < n)
        return false;
    limit.rlim_cur = n;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// The soft limit of open files of process pid, 0 when it cannot be read.
long descriptorLimitOf(int pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.compare(0, 14, "Max open files") == 0) {
            std::istringstream words(line.substr(14));
            long soft = 0;
            words >> soft;
            return soft;
        }
    }
    return 0;
}

} // namespace

// The limit of a connection that holds nothing is shortened to one second; the idle
// limit of one that holds a project stays at its ten minutes.
TEST(ConnectionLimits, IdleClientsThatHoldNothingGiveTheirPlacesBack)
{
    DaemonHarness::Options o;
    o.items = {{"maxOpenConnections", "3"}};
    o.accounts = {{"alice", "secret"}};
    o.env = {{"PYX_IDLE_SECONDS_HOLDING_NOTHING", "1"}};
    DaemonHarness h(o);
    ASSERT_TRUE(h.start());

    std::vector<std::unique_ptr<TestClient>> clients;
    ASSERT_EQ("OK connected", connect(clients, h.port()));
    TestClient& holder = *clients.back();
    ASSERT_EQ("OK ", holder.ask("newSession held"));
    // Silent from here on, like the two that come after it.
    ASSERT_EQ("OK connected", connect(clients, h.port()));
    TestClient& loggedIn = *clients.back();
    ASSERT_EQ("OK LOGIN completed", loggedIn.ask("login alice secret"));
    ASSERT_EQ("OK connected", connect(clients, h.port()));
    TestClient& silent = *clients.back();
    EXPECT_EQ("ERR 3 users (the maximum) are already connected", connect(clients, h.port()));

    EXPECT_TRUE(loggedIn.waitClosed(20000));
    EXPECT_TRUE(silent.waitClosed(20000));
    std::unique_ptr<TestClient> next;
    EXPECT_TRUE(admittedSoon(h.port(), "", next));
    // Each close is logged before its socket is closed, and the new connection's lines
    // come after them. The log folds a line that repeats the one before it into
    // "repeated 1 times" (written once another line follows), and the two closes may
    // come one right after the other.
    const std::string idle = "connection idle for 1 seconds, holding nothing: closed";
    EXPECT_TRUE(h.waitForOutput("Connection 5 accepted", 5000)) << h.output();
    EXPECT_EQ(2u, h.countInOutput(idle) + h.countInOutput(idle + "\nrepeated 1 times"))
        << h.output();
    // The holder was silent for longer than the two that were closed.
    EXPECT_EQ("OK ", holder.ask("noop"));
    EXPECT_EQ("OK ", holder.ask("closeSession"));
}

TEST(ConnectionLimits, OneAddressGetsAtMostItsShareAfterTheGlobalLimit)
{
    DaemonHarness::Options o;
    o.items = {{"maxOpenConnections", "4"}, {"maxConnectionsPerAddress", "2"}};
    DaemonHarness h(o);
    ASSERT_TRUE(h.start());
    const std::string perAddress = "ERR 2 users from 127.0.0.2 (the maximum) are already connected";
    const std::string global = "ERR 4 users (the maximum) are already connected";

    std::vector<std::unique_ptr<TestClient>> open, refused;
    struct Case {
        const char* source;
        std::string reply;
    } cases[] = {
        {"127.0.0.2", "OK connected"},
        {"127.0.0.2", "OK connected"},
        {"127.0.0.2", perAddress},
        {"127.0.0.3", "OK connected"},
        {"127.0.0.1", "OK connected"},
        // The global limit is reached, and it is checked first.
        {"127.0.0.2", global},
        {"127.0.0.3", global},
    };
    for (const Case& c : cases) {
        bool admitted = c.reply == "OK connected";
        EXPECT_EQ(c.reply, connect(admitted ? open : refused, h.port(), c.source)) << c.source;
        if (!admitted) {
            EXPECT_TRUE(refused.back()->waitClosed(5000)) << c.source;
        }
    }
    for (auto& client : open)
        EXPECT_EQ("OK ", client->ask("noop"));

    // One of 127.0.0.2 leaves: its address may have that place again.
    open.front()->close();
    std::unique_ptr<TestClient> again;
    EXPECT_TRUE(admittedSoon(h.port(), "127.0.0.2", again));
}

// Slow web peers (a request begun and never finished) from two addresses do not keep the
// protocol or the pages from anyone: both are served at once while the peers hold on.
// The bounds are far above the time this takes (bench/web/SlowPeersBench gives it): a
// hang detector, not a measurement.
TEST(ConnectionLimits, SlowWebPeersTakeNothingFromTheOthers)
{
    const int fromFirst = 500, fromSecond = 100;
    const rlim_t descriptors = 2 * (fromFirst + fromSecond) + 256;
    if (!allowDescriptors(descriptors))
        GTEST_SKIP() << "the hard limit of open files is below " << descriptors;
    DaemonHarness::Options o;
    o.beforeStart = [](DaemonHarness& h) { copyShippedPages(h.path("http")); };
    DaemonHarness h(o);
    ASSERT_TRUE(h.start());
    ASSERT_GE(descriptorLimitOf(h.pid()), long(fromFirst + fromSecond + 64))
        << "the daemon may not hold the connections of the test";

    std::vector<std::unique_ptr<TestClient>> slow;
    for (int i = 0; i < fromFirst + fromSecond; i++) {
        slow.emplace_back(new TestClient(h.port(), i < fromFirst ? "127.0.0.2" : "127.0.0.3"));
        ASSERT_TRUE(slow.back()->sendRaw("GET /status.html HTTP/1.0\r\nUser-Agent: slow\r\n")) << i;
    }

    auto start = std::chrono::steady_clock::now();
    TestClient protocol(h.port());
    std::vector<std::string> greeting;
    ASSERT_TRUE(protocol.openProtocol(greeting, 20000));
    EXPECT_EQ("OK connected", greeting.back());
    EXPECT_EQ("OK ", protocol.ask("noop", nullptr, 20000));
    for (const char* path : {"/status.html", "/status.json"}) {
        TestClient page(h.port());
        ASSERT_TRUE(page.sendRaw(std::string("GET ") + path + " HTTP/1.0\r\n\r\n"));
        std::string answer;
        ASSERT_TRUE(page.readAll(answer, 20000)) << path;
        EXPECT_EQ(0u, answer.find("HTTP/1.0 200")) << path;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    // All but 8 of each address were sent away at their first byte.
    EXPECT_TRUE(h.waitForOutput(
        "closed unanswered, 8 web requests from 127.0.0.2 are waiting", 20000, fromFirst - 8));
    EXPECT_TRUE(h.waitForOutput(
        "closed unanswered, 8 web requests from 127.0.0.3 are waiting", 20000, fromSecond - 8));
}
