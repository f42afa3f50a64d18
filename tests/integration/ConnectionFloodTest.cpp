// A flood of connections against the connection limit: the server's threads stay
// bounded, and every refused client still reads why it was refused.
#include "DaemonHarness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The number of threads of process pid, 0 when it cannot be read.
int threadsOf(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 8, "Threads:") == 0)
            return std::stoi(line.substr(8));
    return 0;
}

} // namespace

TEST(ConnectionFlood, RefusedClientsHoldNoThreadEach)
{
    const int limit = 10;
    const int clients = 300;
    DaemonHarness::Options o;
    o.items = {{"maxOpenConnections", std::to_string(limit)}};
    DaemonHarness h(o);
    ASSERT_TRUE(h.start());

    std::vector<std::unique_ptr<TestClient>> admitted;
    for (int i = 0; i < limit; i++) {
        admitted.emplace_back(new TestClient(h.port()));
        std::vector<std::string> greeting;
        ASSERT_TRUE(admitted.back()->openProtocol(greeting)) << i;
        ASSERT_EQ("OK connected", greeting.back()) << i;
    }
    // All of them at once; none closes before the end, so a refused connection that
    // waited for its peer on a thread of its own would keep that thread.
    std::vector<std::unique_ptr<TestClient>> refused;
    for (int i = limit; i < clients; i++) {
        refused.emplace_back(new TestClient(h.port()));
        ASSERT_TRUE(refused.back()->connected()) << i;
        ASSERT_TRUE(refused.back()->sendLine("PyxP")) << i;
    }
    int most = threadsOf(h.pid());
    const std::string expected =
        "ERR " + std::to_string(limit) + " users (the maximum) are already connected";
    for (size_t i = 0; i < refused.size(); i++) {
        std::vector<std::string> lines;
        ASSERT_TRUE(refused[i]->readReply(lines, 30000)) << i;
        EXPECT_EQ(expected, lines.back()) << i;
        most = std::max(most, threadsOf(h.pid()));
    }
    EXPECT_LT(most, limit + 32);
    for (auto& client : admitted)
        EXPECT_EQ("OK ", client->ask("noop"));
}
