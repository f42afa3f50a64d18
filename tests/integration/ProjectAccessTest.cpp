// Who may see what, against the running daemon: the projects of clients that did not
// log in, across connections and restarts, and the local files a client on this
// machine may have linked into its project.
#include "DaemonHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One protocol connection; each exchange returns every line of the reply, the final
// one last.
struct Client {
    explicit Client(int port) : tcp(port)
    {
        std::vector<std::string> greeting;
        open = tcp.openProtocol(greeting) && !greeting.empty() && greeting.back() == "OK connected";
    }
    // line, then the bytes it announces.
    std::vector<std::string> send(const std::string& line, const std::string& bytes = "")
    {
        std::vector<std::string> reply;
        if (!tcp.sendRaw(line + "\n" + bytes) || !tcp.readReply(reply, 30000))
            reply.push_back("<no reply>");
        return reply;
    }
    std::string last(const std::string& line, const std::string& bytes = "") { return send(line, bytes).back(); }
    bool login(const std::string& user, const std::string& password)
    {
        return last("setProtocol 3") == "OK " && last("login " + user + " " + password) == "OK LOGIN completed";
    }
    TestClient tcp;
    bool open = false;
};

using Lines = std::vector<std::string>;

}  // namespace

// Every client that did not log in has the owner ":unknown": the project of another
// connection, also of one before a restart, is neither listed, counted nor reopened.
TEST(ProjectAccess, AnonymousClientsSeeAndReopenOnlyTheirOwnProject)
{
    DaemonHarness h;
    ASSERT_TRUE(h.start());
    std::string first;
    {
        Client a(h.port());
        ASSERT_TRUE(a.open);
        EXPECT_EQ("OK ", a.last("newSession mine"));
        EXPECT_EQ("OK file stored", a.last("putFile a.txt 5 644 0", "hello"));
        Lines listed = a.send("listSessions");
        ASSERT_EQ(2u, listed.size());
        first = listed[0].substr(5);  // "HINT " and the connection's number
        EXPECT_EQ("OK ", a.last("closeSession"));

        Client b(h.port());
        ASSERT_TRUE(b.open);
        EXPECT_EQ(Lines{"OK "}, b.send("listSessions"));
        EXPECT_EQ((Lines{"HINT files 0", "HINT tracks 0", "OK "}), b.send("getSessionInfo :unknown " + first));
        EXPECT_EQ((Lines{"HINT files 0", "HINT tracks 0", "OK "}), b.send("openSession " + first));
        Lines own = b.send("listSessions");
        ASSERT_EQ(2u, own.size());
        EXPECT_NE("HINT " + first, own[0]);
        // Whatever name it gives, the client reaches its own project only.
        EXPECT_EQ((Lines{"HINT files 0", "HINT tracks 0", "OK "}), b.send("getSessionInfo :unknown mine"));
    }
    // The first client asks again on a new connection: its project is that connection's.
    ASSERT_EQ(0, h.stop());
    ASSERT_TRUE(h.start());
    Client c(h.port());
    ASSERT_TRUE(c.open);
    EXPECT_EQ((Lines{"HINT files 0", "HINT tracks 0", "OK "}), c.send("openSession"));
    Lines listed = c.send("listSessions");
    ASSERT_EQ(2u, listed.size());
    EXPECT_GT(std::stoi(listed[0].substr(5)), std::stoi(first) + 1) << "numbers go on after a restart";
    EXPECT_EQ("hello", DaemonHarness::readFile(h.path("spool/:unknown-" + first + "/track001/a.txt")));
}
