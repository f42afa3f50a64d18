// Socket: the peer's name, the lingering close, and the listening socket's bind rules.
#include "net/ServerSocket.h"
#include "net/Socket.h"

#include "foundation/Exception.h"

#include "support/Handshake.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long millisSince(Clock::time_point t)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A loopback listener on a free port (the test's own, closed at the end).
int listenLoopback(int& port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    // These helpers use EXPECT because a fatal ASSERT returns without a value, which gtest does
    // not allow in a function returning int.
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    EXPECT_EQ(0, listen(fd, 5));
    socklen_t len = sizeof a;
    // Port 0 lets the kernel choose a free port at bind, so the number is known only by asking the
    // socket afterwards.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

int connectLoopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    // The listener's backlog completes the connection before anyone calls accept, so a test can
    // connect and then accept on the same thread.
    EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    return fd;
}

TEST(Socket, PeerNameIsDottedAddressOrUnknown)
{
    int port = 0;
    int lfd = listenLoopback(port);
    int client = connectLoopback(port);
    Socket s(accept(lfd, nullptr, nullptr), 0);
    EXPECT_STREQ("127.0.0.1", s.getPeerName().cText());

    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    {
        // The Socket closes pair[0] when this scope ends, which leaves only pair[1] for the test
        // to close.
        Socket local(pair[0], 0);
        EXPECT_STREQ("unknown", local.getPeerName().cText()) << "not an IPv4 peer";
    }
    close(pair[1]);
    close(client);
    close(lfd);
}

TEST(Socket, CloseSendsFinAndEndsWhenPeerCloses)
{
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    std::thread peer([&] {
        char b[16];
        // Our end sees the shutdown as end of stream, then closes.
        EXPECT_EQ(0, read(pair[1], b, sizeof b));
        close(pair[1]);
    });
    // A linger of a minute: the close returns long before it only because the peer
    // closed.
    Handshake closed;
    std::thread closing([&] {
        {
            Socket s(pair[0], 60000);
        }
        closed.signal();
    });
    EXPECT_TRUE(closed.wait(30000)) << "a closing peer ends the linger at once";
    closing.join();
    peer.join();
    EXPECT_EQ(-1, fcntl(pair[0], F_GETFD)) << "descriptor closed";
}

TEST(Socket, CloseDrainsAPeerThatKeepsSendingUntilItPauses)
{
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    const int lingerMillis = 1000;
    std::thread peer([&] {
        // 16 pieces a twentieth of the linger apart (a margin that a loaded machine's
        // scheduling does not eat up), then silence.
        std::string piece(5000, 'x');
        for (int i = 0; i < 16; i++) {
            if (write(pair[1], piece.data(), piece.size()) < 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(lingerMillis / 20));
        }
        // Our end's shutdown makes this end readable at once; wait for the full close.
        struct pollfd p = {pair[1], 0, 0};
        poll(&p, 1, 5000);
        close(pair[1]);
    });
    Clock::time_point t = Clock::now();
    {
        Socket s(pair[0], lingerMillis);
    }
    long took = millisSince(t);
    peer.join();
    // At least while the data came and one linger after it (a lower bound, which load
    // only makes longer).
    EXPECT_GE(took, 15 * lingerMillis / 20 + lingerMillis - 50) << "drained while data came";
}

TEST(ServerSocket, BindFailureAfterAttemptsOnBusyPort)
{
    int port = 0;
    int busy = listenLoopback(port);
    // Bound to 127.0.0.1 only, the busy port still blocks a bind to every address.
    Clock::time_point t = Clock::now();
    try {
        ServerSocket s(port, 3, 100);
        FAIL() << "bind should fail";
    } catch (Exception* e) {
        EXPECT_EQ("cannot bind socket to port " + std::to_string(port), e->getMessage().cText());
        delete e;
    }
    long took = millisSince(t);
    EXPECT_GE(took, 180) << "two pauses between three attempts";
    close(busy);
}

TEST(ServerSocket, AcceptsAndHandsOverTheConnection)
{
    int port = 0;
    // Opened only to learn a free port number, and closed again so that ServerSocket can bind it.
    int probe = listenLoopback(port);
    close(probe);
    ServerSocket server(port, 5, 100);
    EXPECT_EQ(port, server.getPort());
    EXPECT_TRUE(fcntl(server.getFD(), F_GETFD) & FD_CLOEXEC) << "not inherited by tools";
    int client = connectLoopback(port);
    Socket* s = server.accept();
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(3, write(client, "abc", 3));
    EXPECT_EQ('a', s->getInputStream().read());
    EXPECT_STREQ("127.0.0.1", s->getPeerName().cText());
    // Closing the client first means that deleting the Socket, which the test owns, meets a peer
    // that is already gone.
    close(client);
    delete s;
}

} // namespace
