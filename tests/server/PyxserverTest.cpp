// The connection thread: which peers count as web peers, that the web server answers
// them, and the thread's closing lines.
#include "server/Pyxserver.h"

#include "foundation/Log.h"
#include "net/Socket.h"

#include "support/TempDir.h"
#include "support/ThreadProbe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs the connection thread's code directly on the test's own thread, over a socket pair. SetUp
// opens a log in a temporary directory and creates the pair; the test writes the peer's bytes to
// fds_[1], calls serve, and then checks the answer and the log. Since serve returns only when the
// connection is finished, input must be sent before it or from another thread.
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
        // Only the peer's end is closed here; the other one was handed to the Socket in serve.
        if (fds_[1] >= 0)
            close(fds_[1]);
    }
    std::string logText() const { return dir_.read("log"); }
    void send(const std::string& bytes)
    {
        ASSERT_EQ(ssize_t(bytes.size()), write(fds_[1], bytes.data(), bytes.size()));
    }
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
        // Reads until end of file, which comes once the server's end is closed, so serve must have
        // finished first.
        while ((n = read(fds_[1], buf, sizeof buf)) > 0)
            got.append(buf, size_t(n));
        return got;
    }

    TempDir dir_{"pyx-conn"};
    int fds_[2] = {-1, -1};
};

TEST_F(ConnectionThread, WebPeerIsServedByTheWebServer)
{
    struct Case {
        const char* name;
        std::string sent;
        const char* answerStart; // "" for none
        const char* logged;
    };
    const Case cases[] = {
        {"path with ..", "GET /a/../b HTTP/1.0\r\nHost: x\r\n\r\n", "HTTP/1.0 404 Not Found\r\n",
            "unknown - - ["},
        {"other method", "HELLO there\n", "HTTP/1.0 501 Not Implemented\r\n", "\"HELLO  \" 501 "},
        {"PyxP inside a word is no switch", "PyxPlus\n", "HTTP/1.0 501 Not Implemented\r\n",
            "\"PyxPlus  \" 501 "},
        {"input ends inside the URI", "GET /", "", "Exception: URI expected"},
    };
    for (const Case& c : cases) {
        // The framework has already called SetUp once, so each row first tears that down and then
        // gets a new socket pair; the final TearDown handles the last one.
        TearDown();
        SetUp();
        send(c.sent);
        // Ending our output lets the server meet end of input inside the URI instead of waiting
        // for more. The other direction stays open for an answer.
        if (std::string(c.name) == "input ends inside the URI")
            shutdown(fds_[1], SHUT_WR);
        serve(2000);
        // Position 0 means the answer begins with the expected text. An empty answerStart matches
        // any answer, so that row rests on its log text.
        EXPECT_EQ(0u, answer().find(c.answerStart)) << c.name;
        std::string log = logText();
        EXPECT_NE(std::string::npos, log.find("HTTPServer::run() start 1")) << c.name << "\n"
                                                                            << log;
        EXPECT_NE(std::string::npos, log.find(c.logged)) << c.name << "\n" << log;
        EXPECT_NE(std::string::npos, log.find("threads terminated")) << c.name;
    }
}

TEST_F(ConnectionThread, ByteThatComesDuringTheSilenceMakesAWebPeer)
{
    // The byte is sent once the connection thread waits for the first one, and the
    // silence is long enough that a loaded machine never reaches its end first.
    pid_t server = kernelThreadId();
    std::thread late([this, server] {
        EXPECT_TRUE(waitUntilBlockedIn(server, {SYS_poll, SYS_ppoll}, 10000))
            << "the connection thread did not wait for the first byte";
        send("X\n");
    });
    serve(60000);
    late.join();
    EXPECT_EQ(0u, answer().find("HTTP/1.0 501 ")) << logText();
}

TEST_F(ConnectionThread, PeerThatClosesBeforeSpeakingIsAWebPeerWithEmptyRequest)
{
    // The peer sends nothing at all, so the web server finds no method, logs the exception and
    // closes without an answer.
    shutdown(fds_[1], SHUT_WR);
    serve(2000);
    EXPECT_EQ("", answer());
    EXPECT_NE(std::string::npos, logText().find("Exception: method expected")) << logText();
}

} // namespace
