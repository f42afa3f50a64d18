// The shared lingering close: the peer gets our end at once, and the descriptor is
// closed when the peer closes or stays quiet, never while it still sends.
#include "net/LingeringClose.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// True when the other end of peer's pair is closed within millis (a socketpair
// reports the hang-up only once both directions are shut).
bool hungUp(int peer, int millis)
{
    struct pollfd p = {peer, 0, 0};
    return poll(&p, 1, millis) == 1 && (p.revents & POLLHUP);
}

struct Pair {
    int ours = -1, peer = -1;
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
    Pair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = fds[0];
            peer = fds[1];
        }
    }
    ~Pair()
    {
        if (peer >= 0)
            close(peer);
    }
};

} // namespace

TEST(LingeringClose, QuietPeerIsClosedAfterTheLinger)
{
    Pair pair;
    ASSERT_GE(pair.ours, 0);
    LingeringClose::instance().take(pair.ours, 50);
    char byte;
    EXPECT_EQ(0, read(pair.peer, &byte, 1)) << "our sending side is shut at once";
    EXPECT_TRUE(hungUp(pair.peer, 5000));
}

TEST(LingeringClose, PeerThatStillSendsKeepsItOpenUntilItStops)
{
    Pair pair;
    ASSERT_GE(pair.ours, 0);
    // Pieces come for longer than one linger, each a twentieth of a linger after the one
    // before: a margin that a loaded machine's scheduling delays do not eat up.
    const int lingerMillis = 1000;
    LingeringClose::instance().take(pair.ours, lingerMillis);
    for (int i = 0; i < 30; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(lingerMillis / 20));
        ASSERT_EQ(1, send(pair.peer, "x", 1, MSG_NOSIGNAL)) << i;
        EXPECT_FALSE(hungUp(pair.peer, 0)) << i;
    }
    EXPECT_TRUE(hungUp(pair.peer, 10000));
}

TEST(LingeringClose, PeerThatClosedFirstIsClosedWithoutWaiting)
{
    // With nothing left unread, and with a rest it sent before it closed.
    for (const char* rest : {"", "quit\n"}) {
        Pair pair;
        ASSERT_GE(pair.ours, 0);
        size_t n = std::strlen(rest);
        ASSERT_EQ((ssize_t)n, send(pair.peer, rest, n, MSG_NOSIGNAL));
        close(pair.peer);
        pair.peer = -1;
        int before = LingeringClose::instance().held();
        LingeringClose::instance().take(pair.ours, 60000);
        EXPECT_EQ(before, LingeringClose::instance().held()) << '"' << rest << '"';
        EXPECT_EQ(-1, fcntl(pair.ours, F_GETFD)) << "closed at once";
    }
}

TEST(LingeringClose, PeerThatClosesEndsItAtOnceAndManyLingerTogether)
{
    const int many = 50;
    int before = LingeringClose::instance().held();
    std::vector<Pair> pairs(many);
    for (Pair& p : pairs)
        LingeringClose::instance().take(p.ours, 60000);
    EXPECT_GE(LingeringClose::instance().held(), before + many);
    for (Pair& p : pairs) {
        close(p.peer);
        p.peer = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (
        LingeringClose::instance().held() > before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(before, LingeringClose::instance().held());
}
