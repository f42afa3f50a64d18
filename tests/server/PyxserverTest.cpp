// The connection thread: which peers count as web peers, what is read and logged of
// them, and the thread's closing lines.
#include "server/Pyxserver.h"

#include "foundation/Log.h"
#include "net/Socket.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

class ConnectionThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.ok());
        Log::instance().configure(6, "threads", false, dir_.path().c_str());
        Log::instance().open(false);
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds_));
    }
    void TearDown() override
    {
        Log::instance().close();
        if (fds_[1] >= 0)
            close(fds_[1]);
    }
    std::string logText() const { return dir_.read("log"); }
    void send(const std::string& bytes) { ASSERT_EQ(ssize_t(bytes.size()), write(fds_[1], bytes.data(), bytes.size())); }
    // Runs a connection thread on our socket's other end, on this thread.
    void serve(int silenceMillis)
    {
        Pyxserver* thread = new Pyxserver(new Socket(fds_[0], 100), 1, silenceMillis);
        thread->run();
        delete thread;
    }
    // What the server sent back before it closed.
    std::string answer()
    {
        std::string got;
        char buf[256];
        ssize_t n;
        while ((n = read(fds_[1], buf, sizeof buf)) > 0)
            got.append(buf, size_t(n));
        return got;
    }

    TempDir dir_{"pyx-conn"};
    int fds_[2] = {-1, -1};
};

TEST_F(ConnectionThread, WebRequestLineIsLoggedAndClosedWithoutAnswer)
{
    struct Case {
        const char* name;
        std::string sent;
        const char* logged;
    };
    const Case cases[] = {
        {"request with headers", "GET /index.html HTTP/1.0\r\nHost: x\r\n\r\n", "unknown <GET /index.html HTTP/1.0>\n"},
        {"other method", "HELLO there\n", "unknown <HELLO there>\n"},
        {"PyxP inside a word is no switch", "PyxPlus\n", "unknown <PyxPlus>\n"},
        {"no line end", "GET /", "unknown <GET />\n"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        send(c.sent);
        if (std::string(c.name) == "no line end")
            shutdown(fds_[1], SHUT_WR);
        serve(2000);
        EXPECT_EQ("", answer()) << c.name;
        std::string log = logText();
        EXPECT_NE(std::string::npos, log.find(std::string("L6 ") + c.logged)) << c.name << "\n" << log;
        EXPECT_NE(std::string::npos, log.find("threads terminated")) << c.name;
    }
}

TEST_F(ConnectionThread, ByteJustBeforeTheEndOfSilenceMakesAWebPeer)
{
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        send("X\n");
    });
    serve(600);
    late.join();
    EXPECT_NE(std::string::npos, logText().find("L6 unknown <X>")) << logText();
}

TEST_F(ConnectionThread, PeerThatClosesBeforeSpeakingIsAWebPeerWithEmptyRequest)
{
    shutdown(fds_[1], SHUT_WR);
    serve(2000);
    EXPECT_EQ("", answer());
    EXPECT_NE(std::string::npos, logText().find("L6 unknown <>")) << logText();
}

}  // namespace
