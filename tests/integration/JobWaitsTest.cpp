// A job's waits against the running daemon in simulation mode: the answers a client
// gives while its job waits for a medium, and the other lines that end a wait. Checked
// from outside: the replies, the simulator's tray and discs ("Pyxsim show"), the tool
// runs in the daemon's log and /status.json.
#include "DaemonHarness.h"
#include "support/PollUntil.h"
#include "WebClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class JobWaits : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTool("mkisofs"))
            GTEST_SKIP() << "needs mkisofs (genisoimage)";
        DaemonHarness::Options o;
        o.drives = {"dvd-writer"};
        o.autoloadMedium = "";
        // A wait that is not ended by the test ends with the reservation, a minute on.
        o.items = {{"waitForCD", "1"}, {"ejectOnDone", "off"}, {"ejectOnReservation", "off"}};
        o.env["PYXSIM_SPEEDUP"] = "0";
        daemon_.reset(new DaemonHarness(o));
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }

    void sim(const std::vector<std::string>& args)
    {
        ASSERT_EQ(0, daemon_->runProgram("Pyxsim", args, "").status) << args[0];
    }
    std::string show() { return daemon_->runProgram("Pyxsim", {"show"}, "").out; }
    // The TRAY column of the writer (drive 0) in "Pyxsim show".
    std::string tray()
    {
        std::string s = show();
        size_t at = s.find("\n0 ");
        if (at == std::string::npos)
            return s;
        std::string line = s.substr(at + 1, s.find('\n', at + 1) - at - 1);
        for (const char* state : {"open", "closed"})
            if (line.find(std::string(" ") + state + " ") != std::string::npos)
                return state;
        return line;
    }
    // Waits (at most millis) until the writer's tray is in state.
    bool waitForTray(const std::string& state, int millis)
    {
        return pollUntil([&] { return tray() == state; }, millis);
    }

    // A client at protocol level 3 with one project of one file and the option lines
    // given, ready for "burnSession".
    std::unique_ptr<TestClient> project(
        const std::string& name, const std::vector<std::string>& options)
    {
        return oneFileProject(daemon_->port(), name, options, "content of " + name + "\n");
    }
    // Reads lines until one equals line (true) or none comes for 30 seconds.
    static bool readUntil(TestClient& client, const std::string& line)
    {
        std::string got;
        while (client.readLine(got, 30000))
            if (got == line)
                return true;
        return false;
    }

    // The tray moves ("-load", "-eject") of the tool runs the daemon logged after the
    // last place where its output holds text.
    std::vector<std::string> trayRunsAfter(const std::string& text)
    {
        std::string out = daemon_->output();
        std::vector<std::string> runs;
        size_t at = out.rfind(text);
        if (at == std::string::npos)
            return runs;
        for (at = out.find("Process: \"", at); at != std::string::npos;
             at = out.find("Process: \"", at + 1)) {
            size_t next = out.find("Process: \"", at + 1);
            std::string run = out.substr(at, next == std::string::npos ? next : next - at);
            for (const char* word : {"\"-load\"", "\"-eject\""})
                if (run.find(word) != std::string::npos)
                    runs.push_back(word);
        }
        return runs;
    }

    std::unique_ptr<DaemonHarness> daemon_;
};

// Each answer to a refused disc changes what the job accepts and closes the tray again,
// so that the job looks at the disc anew at once and writes it.
TEST_F(JobWaits, EachAnswerLoadsTheRefusedDiscAgainAndTheJobWritesIt)
{
    struct Case {
        const char* answer;
        const char* logged; // the daemon's log line of the answer
        const char* medium; // put in the writer
        std::vector<std::string> written; // options of a first job on it; none: left blank
        std::vector<std::string> options; // of the job that is refused
        const char* refusal; // its last numbered line
        const char* sessions; // on the disc afterwards
    } cases[] = {
        {"setAcceptEmptyCD", "setAcceptEmptyCD", "DVD+R", {},
            {"setMedium DVD+R", "setRejectEmptyCD"}, "902 medium is blank -> eject", "session 1:"},
        {"setAcceptKey abc", "setAcceptKey2 <abc>", "DVD+R",
            {"setMedium DVD+R", "setWriteProtection abc"}, {"setMedium DVD+R"},
            "905 invalid user ID \"abc\" -> eject", "session 2:"},
        {"setAcceptKey2 abc", "setAcceptKey2 <abc>", "DVD+R",
            {"setMedium DVD+R", "setWriteProtection abc"}, {"setMedium DVD+R"},
            "905 invalid user ID \"abc\" -> eject", "session 2:"},
        {"setAcceptMedium", "setAcceptMedium", "DVD+RW", {}, {"setMedium DVD+R"},
            "901 DVD+R expected, DVD+RW found -> eject", "session 1:"},
        {"setAcceptWithoutUserID", "setAcceptWithoutUserID", "DVD+R", {"setMedium DVD+R"},
            {"setMedium DVD+R", "setRejectWithoutUserID"}, "904 no user ID -> eject", "session 2:"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        sim({"insert", "0", c.medium});
        if (!c.written.empty()) {
            ASSERT_EQ("OK cdrecord success",
                project("first" + std::to_string(n), c.written)
                    ->ask("burnSession", nullptr, 60000));
        }
        std::string name = "answered" + std::to_string(n++);
        std::unique_ptr<TestClient> client = project(name, c.options);
        ASSERT_TRUE(client->sendLine("burnSession"));
        ASSERT_TRUE(readUntil(*client, c.refusal));
        ASSERT_TRUE(waitForTray("open", 30000)) << "the refused disc is ejected\n" << show();

        ASSERT_TRUE(client->sendLine(c.answer));
        std::vector<std::string> lines;
        ASSERT_TRUE(client->readReply(lines, 60000));
        EXPECT_EQ("OK cdrecord success", lines.back()) << ::testing::PrintToString(lines);
        // The answer closed the tray, and nothing opened it again before the disc was taken.
        EXPECT_EQ(std::vector<std::string>{"\"-load\""},
            trayRunsAfter(std::string("Server::filterCancel: ") + c.logged))
            << daemon_->output();
        std::string s = show();
        EXPECT_EQ("closed", tray()) << s;
        EXPECT_NE(std::string::npos, s.find(c.sessions)) << s;
        EXPECT_EQ(std::string::npos, s.find(c.sessions[8] == '1' ? "session 2:" : "session 3:"))
            << s;
        EXPECT_EQ("", busyWriters(daemon_->port()));
    }
}

// A job that asked for no medium type writes a CD-R: a DVD in the DVD writer is refused
// as any other medium of the wrong type, and the reservation waits on for a CD, unless
// the client takes the DVD with "setAcceptMedium".
TEST_F(JobWaits, AJobWithoutAMediumTypeWritesOnlyADvdItAccepted)
{
    struct Case {
        const char* name;
        std::vector<std::string> then; // after the refusal: the Pyxsim command, or the answer
        const char* written; // the medium type on the disc written
    } cases[] = {
        {"a CD-R put in", {"insert", "0", "CD-R"}, "CD-R"},
        {"the DVD accepted", {"setAcceptMedium"}, "DVD+R"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim({"insert", "0", "DVD+R"});
        std::unique_ptr<TestClient> client = project("plain" + std::to_string(n++), {});
        ASSERT_TRUE(client->sendLine("burnSession"));
        ASSERT_TRUE(readUntil(*client, "901 CD-R expected, DVD+R found -> eject"));
        ASSERT_TRUE(waitForTray("open", 30000)) << "the DVD is ejected\n" << show();
        if (c.then.size() > 1)
            sim(c.then);
        else
            ASSERT_TRUE(client->sendLine(c.then[0]));
        std::vector<std::string> lines;
        ASSERT_TRUE(client->readReply(lines, 60000));
        EXPECT_EQ("OK cdrecord success", lines.back()) << ::testing::PrintToString(lines);
        std::string s = show();
        EXPECT_NE(std::string::npos, s.find(std::string(" ") + c.written + " ")) << s;
        EXPECT_NE(std::string::npos, s.find("session 1:")) << s;
        EXPECT_EQ("", busyWriters(daemon_->port()));
    }
}

// A line that is no answer, sent while a job waits in the queue or for a medium, ends
// the wait as a cancel does: the job answers its command, frees its writer and queue
// places, and the line runs after that reply. An answer in the queue wait is taken
// without a reply and moves no tray, as no writer is reserved yet.
TEST_F(JobWaits, AnyOtherLineEndsTheWaitAndRunsAfterTheJobsReply)
{
    struct Case {
        const char* line;
        const char* reply; // of the line, after the job's; none: the connection closes
    } cases[] = {
        {"noop", "OK "},
        {"nopo", "ERR unknown command"},
        {"quit", nullptr},
    };
    // The line's own reply once the job has answered.
    auto lineAnswered = [](TestClient& client, const Case& c) {
        std::vector<std::string> lines;
        if (!c.reply) {
            ASSERT_TRUE(client.readReply(lines, 10000));
            EXPECT_EQ("OK ", lines.back());
            EXPECT_TRUE(client.waitClosed(10000)) << "quit ends the connection";
            return;
        }
        ASSERT_TRUE(client.readReply(lines, 10000));
        EXPECT_EQ(c.reply, lines.back());
        EXPECT_EQ("OK ", client.ask("noop")) << "one reply each";
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The writer is empty: the holder's job waits for a medium, the other one in
        // the queue behind it.
        std::unique_ptr<TestClient> holder = project("holder" + std::to_string(n), {});
        ASSERT_TRUE(holder->sendLine("burnSession"));
        ASSERT_TRUE(readUntil(*holder, "HINT writer reserved"));
        std::unique_ptr<TestClient> queued = project("queued" + std::to_string(n++), {});
        ASSERT_TRUE(queued->sendLine("burnSession"));
        ASSERT_TRUE(readUntil(*queued, "HINT rank 1"));

        std::string answered = "Server::filterCancel: setAcceptEmptyCD";
        size_t answers = daemon_->countInOutput(answered);
        ASSERT_TRUE(queued->sendLine("setAcceptEmptyCD"));
        ASSERT_TRUE(daemon_->waitForOutput(answered, 10000, answers + 1));
        ASSERT_TRUE(queued->sendLine(c.line));
        std::vector<std::string> lines;
        ASSERT_TRUE(queued->readReply(lines, 10000));
        EXPECT_EQ("ERR waiting for writer cancelled", lines.back());
        // (The holder's wait may open its empty tray meanwhile; it loads none.)
        std::vector<std::string> moves = trayRunsAfter(answered);
        EXPECT_EQ(0, std::count(moves.begin(), moves.end(), "\"-load\""));
        lineAnswered(*queued, c);
        EXPECT_EQ("writer 1 \"reserved\"; queue 1 length 1; ", busyWriters(daemon_->port()))
            << "the holder alone is left";

        ASSERT_TRUE(holder->sendLine(c.line));
        lines.clear();
        ASSERT_TRUE(holder->readReply(lines, 10000));
        EXPECT_EQ("ERR reservation cancelled", lines.back());
        lineAnswered(*holder, c);
        EXPECT_EQ("", busyWriters(daemon_->port()));
    }
    EXPECT_EQ("", DaemonHarness::readFile(daemon_->path("log/sessions"))) << "nothing was written";
}

} // namespace
