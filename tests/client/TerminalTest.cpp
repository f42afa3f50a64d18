// Pyxclient on a real terminal (tmux): the bar of a step moves in place as the server
// reports progress (cdrecord's "Track" hints, as the daemon sends them), and the bars give way to the final line.
#include "ClientRun.h"
#include "FakeServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using S = FakeServer;

// Runs tmux on a server socket of its own, so the test touches no other tmux.
std::string tmux(const std::string& socket, const std::string& args)
{
    return shellOutput("tmux -L " + socket + " -f /dev/null " + args + " 2>/dev/null");
}

std::string quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class Terminal {
public:
    explicit Terminal(const std::string& command)
    {
        socket_ = "pyxclient-test-" + std::to_string(getpid());
        tmux(socket_, "new-session -d -s t -x 100 -y 24 " + quoted(command));
    }
    ~Terminal() { tmux(socket_, "kill-server"); }

    std::string screen() { return tmux(socket_, "capture-pane -p -t t"); }
    // Waits until the screen shows text; the terminal gives no signal of its own, so its
    // screen is looked at again every 20 ms, for at most 20 seconds.
    bool shows(const std::string& text)
    {
        for (int i = 0; i < 1000; i++) {
            if (screen().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    std::string socket_;
};

TEST(Terminal, BarsMoveInPlaceAndGiveWayToTheFinalLine)
{
    if (system("tmux -V > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    TempDir dir("pyxclient-term");
    ::mkdir(dir.path("disc").c_str(), 0755);
    dir.write("disc/a.txt", "hello");
    chmod(dir.path("disc/a.txt").c_str(), 0644);

    S::Script s = S::greeting();
    for (const char* line :
        {"setProtocol 5", "system Pyxclient", "user noID ", "newSession disc"}) {
        s.push_back(S::expect(line));
        s.push_back(S::send("OK "));
    }
    s.insert(
        s.end(), {S::expect("putFile a.txt 5 644 "), S::expectBytes(5), S::send("OK file stored")});
    for (const char* line :
        {"setCopies 1", "setVolumeID disc", "setJoliet", "setRockRidge", "setCloseCD"}) {
        s.push_back(S::expect(line));
        s.push_back(S::send("OK "));
    }
    s.insert(s.end(),
        {S::expect("burnSession"), S::send("HINT writer reserved"), S::send("HINT CD detected"),
            S::send("HINT cdrecord started"), S::send("HINT Track 01: 2 of 10"), S::mark("20"),
            S::await("go on"), S::send("HINT Track 01: 7 of 10"), S::mark("70"), S::await("finish"),
            S::send("HINT fixating"), S::send("HINT percentDone 100"),
            S::send("OK cdrecord success")});
    FakeServer server({s});
    std::string command = "env -u NO_COLOR " + std::string(ClientRun::programPath()) +
        " --server 127.0.0.1:" + std::to_string(server.port()) + " burn " + dir.path("disc") +
        "; echo EXIT=$?; read x";
    Terminal terminal(command);

    ASSERT_TRUE(server.waitMark("20"));
    ASSERT_TRUE(terminal.shows("]  20%")) << terminal.screen();
    std::string before = terminal.screen();
    EXPECT_NE(std::string::npos, before.find("writing [####")) << before;
    server.release("go on");
    ASSERT_TRUE(server.waitMark("70"));
    ASSERT_TRUE(terminal.shows("]  70%")) << terminal.screen();
    std::string after = terminal.screen();
    // In place: one bar line, redrawn, not a new line per figure.
    EXPECT_EQ(std::string::npos, after.find(" 20%")) << after;
    EXPECT_EQ(1u, std::count(after.begin(), after.end(), '[')) << after;
    server.release("finish");
    ASSERT_TRUE(terminal.shows("EXIT=0")) << terminal.screen();
    std::string end = terminal.screen();
    EXPECT_NE(std::string::npos, end.find("fixating\n")) << end;
    EXPECT_NE(std::string::npos, end.find("done: 1 copy written in ")) << end;
    EXPECT_EQ(std::string::npos, end.find('[')) << "a bar was left on the screen:\n" << end;
}

} // namespace
