// A server that stops or dies under its jobs, against the running daemon in
// simulation. After a kill -9 (of the server and the tools it ran, as when the machine
// or its service goes down) the restart runs an offline job again for the copies it had
// not written and ends every other unfinished job as interrupted. A SIGTERM lets the
// disc being written finish and leaves the queued jobs to the restart; a second
// SIGTERM, SIGINT or stopGraceSeconds 0 stop at once. Checked from outside: the discs
// (Pyxsim image, isoinfo), the journal files, the usage file "sessions", the history
// of /status.json and the daemon's log.
#include "DaemonHarness.h"
#include "support/PollUntil.h"
#include "WebClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace {

class Restart : public ::testing::Test {
protected:
    // One CD writer whose autoloader feeds blank CD-Rs. The simulator runs at speedup
    // times real time: at "40" a copy of a 4 MB project at speed 1 stays on the disc
    // for about four seconds (most of it fixation), long enough to kill the server
    // in the middle of it.
    void start(const char* speedup, const char* autoload = "CD-R", const char* grace = "0")
    {
        if (!haveTool("mkisofs") || !haveTool("isoinfo"))
            GTEST_SKIP() << "needs mkisofs and isoinfo (genisoimage)";
        DaemonHarness::Options o;
        o.drives = {"cd-writer"};
        o.autoloadMedium = autoload;
        o.items = {{"waitForCD", "2"}, {"showUsers", "on"}, {"stopGraceSeconds", grace}};
        o.accounts = {{"alice", "a-secret"}};
        o.env["PYXSIM_SPEEDUP"] = speedup;
        daemon_.reset(new DaemonHarness(o));
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }

    // The same sandbox started again, the simulator without waiting. The machine room
    // stays as the kill left it (without drives to make, the harness leaves the
    // simulator's state alone).
    void restart()
    {
        daemon_->options().env["PYXSIM_SPEEDUP"] = "0";
        daemon_->options().drives.clear();
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }

    std::unique_ptr<TestClient> connect()
    {
        std::unique_ptr<TestClient> client(new TestClient(daemon_->port()));
        std::vector<std::string> greeting;
        EXPECT_TRUE(client->openProtocol(greeting));
        EXPECT_EQ("OK ", client->ask("setProtocol 3"));
        EXPECT_EQ(0u, client->ask("login alice a-secret").find("OK"));
        return client;
    }

    // A logged-in client with the project name: one file "data.bin" of content.
    std::unique_ptr<TestClient> project(const std::string& name, const std::string& content,
        const std::vector<std::string>& options)
    {
        std::unique_ptr<TestClient> client = connect();
        EXPECT_EQ("OK ", client->ask("newSession " + name));
        EXPECT_EQ("OK file stored",
            client->ask("putFile data.bin " + std::to_string(content.size()) + " 644 1000000000",
                nullptr, 20000, content));
        for (const std::string& option : options)
            EXPECT_EQ("OK ", client->ask(option)) << option;
        return client;
    }

    // Sends command and reads "HINT job N KEY"; returns N.
    static int submit(TestClient& client, const std::string& command)
    {
        EXPECT_TRUE(client.sendLine(command));
        std::string line;
        EXPECT_TRUE(client.readLine(line, 20000));
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, std::regex("HINT job ([1-9][0-9]*) [0-9a-f]{32}")))
            << line;
        return m.empty() ? 0 : std::stoi(m[1]);
    }

    // Reads lines of client until the count-th one that begins with prefix.
    static bool readUntil(TestClient& client, const std::string& prefix, int count = 1)
    {
        std::string line;
        while (client.readLine(line, 30000))
            if (line.compare(0, prefix.size(), prefix) == 0 && --count == 0)
                return true;
        return false;
    }

    // The processes below pid, from /proc: the tools the server runs, and theirs.
    static std::vector<pid_t> descendants(pid_t pid)
    {
        std::multimap<pid_t, pid_t> children;
        if (DIR* proc = opendir("/proc")) {
            while (struct dirent* e = readdir(proc)) {
                pid_t child = (pid_t)atoi(e->d_name);
                if (child <= 0)
                    continue;
                std::string stat =
                    DaemonHarness::readFile("/proc/" + std::string(e->d_name) + "/stat");
                size_t close = stat.rfind(')');
                if (close == std::string::npos)
                    continue;
                std::istringstream rest(stat.substr(close + 2));
                std::string state;
                pid_t parent = 0;
                rest >> state >> parent;
                children.emplace(parent, child);
            }
            closedir(proc);
        }
        std::vector<pid_t> found;
        std::vector<pid_t> open = {pid};
        while (!open.empty()) {
            pid_t p = open.back();
            open.pop_back();
            auto range = children.equal_range(p);
            for (auto it = range.first; it != range.second; ++it) {
                found.push_back(it->second);
                open.push_back(it->second);
            }
        }
        return found;
    }

    // Reads the progress of a CD being written ("HINT Track 01: 2 of 4") until it is
    // at least percent done.
    static bool readUntilWritten(TestClient& client, int percent)
    {
        std::string line;
        std::smatch m;
        static const std::regex progress("HINT Track 01: ([0-9]+) of ([0-9]+)");
        while (client.readLine(line, 30000))
            if (std::regex_match(line, m, progress) && std::stoi(m[2]) > 0 &&
                std::stoi(m[1]) * 100 >= percent * std::stoi(m[2]))
                return true;
        return false;
    }
    // True once none of pids is left (the daemon's tools, after it ended).
    static bool allGone(const std::vector<pid_t>& pids)
    {
        return pollUntil(
            [&] {
                for (pid_t pid : pids)
                    if (kill(pid, 0) == 0)
                        return false;
                return true;
            },
            10000);
    }

    // kill -9 of the server and of the tools it had running, as a machine or service
    // that goes down takes them all.
    void crash()
    {
        std::vector<pid_t> tools = descendants(daemon_->pid());
        ASSERT_EQ(0, kill(daemon_->pid(), SIGKILL));
        for (pid_t tool : tools)
            kill(tool, SIGKILL);
        EXPECT_EQ(128 + SIGKILL, daemon_->waitExit(10000));
    }

    std::string journal(int number)
    {
        return DaemonHarness::readFile(daemon_->path("jobs/" + std::to_string(number) + ".job"));
    }
    bool journalSays(int number, const std::string& line)
    {
        return journal(number).find("\n" + line + "\n") != std::string::npos;
    }

    // The results of the copies in the usage file "sessions", in their order.
    std::vector<std::string> sessionResults()
    {
        std::vector<std::string> results;
        std::istringstream in(DaemonHarness::readFile(daemon_->path("log/sessions")));
        for (std::string line; std::getline(in, line);)
            results.push_back(line.substr(line.rfind(' ') + 1));
        return results;
    }
    // The results of the history on /status.json, oldest first.
    std::vector<std::string> historyResults()
    {
        nlohmann::json doc = nlohmann::json::parse(webGet(daemon_->port(), "/status.json").body);
        std::vector<std::string> results;
        for (const nlohmann::json& row : doc["history"])
            results.insert(results.begin(), row["result"].get<std::string>());
        return results;
    }

    // How many discs of writer 0 (taken out by its autoloader, and the one in it) hold
    // a whole copy of content as "data.bin".
    int goodDiscs(const std::string& content)
    {
        int good = 0;
        for (int k = 0;; k++) {
            std::string file = daemon_->path("disc-" + std::to_string(k) + ".iso");
            std::vector<std::string> args = {"image", "0", file};
            if (k > 0) {
                args.push_back("--out");
                args.push_back(std::to_string(k));
            }
            if (daemon_->runProgram("Pyxsim", args, "").status != 0) {
                if (k == 0)
                    continue; // no disc in the writer
                break;
            }
            if (shell("isoinfo -i '" + file + "' -x '/DATA.BIN;1'") == content)
                good++;
        }
        return good;
    }

    std::unique_ptr<DaemonHarness> daemon_;
};

// Content that tells its own blocks apart: a copy cut short or shifted is no match.
std::string numberedBytes(size_t size)
{
    std::string bytes;
    for (size_t i = 0; bytes.size() < size; i++)
        bytes += std::to_string(i) + "\n";
    bytes.resize(size);
    return bytes;
}

TEST_F(Restart, AnOfflineJobKilledAtItsSecondCopyWritesTheRestAfterTheRestart)
{
    start("40");
    const std::string content = numberedBytes(4 << 20);
    std::unique_ptr<TestClient> client = project("three", content, {"setCopies 3", "setSpeed 1"});
    int number = submit(*client, "burnSession offline");
    ASSERT_TRUE(readUntil(*client, "OK burning offline"));
    client.reset();
    // The job's lines reach a follower also while it runs offline: the second copy's
    // progress is the moment to kill.
    std::unique_ptr<TestClient> follower = connect();
    ASSERT_TRUE(follower->sendLine("followJob " + std::to_string(number)));
    ASSERT_TRUE(readUntil(*follower, "HINT cdrecord started", 2));
    ASSERT_TRUE(readUntil(*follower, "HINT percentDone"));
    crash();
    follower.reset();
    EXPECT_TRUE(journalSays(number, "written 1")) << journal(number);
    EXPECT_TRUE(journalSays(number, "writing 1")) << journal(number);

    restart();
    ASSERT_TRUE(pollUntil([&] { return journalSays(number, "state done"); }, 60000))
        << journal(number) << daemon_->output();
    EXPECT_TRUE(journalSays(number, "written 3")) << journal(number);
    EXPECT_TRUE(journalSays(number, "failed 1")) << journal(number);
    EXPECT_TRUE(journalSays(number, "error interrupted by restart")) << journal(number);
    EXPECT_EQ(
        (std::vector<std::string>{"OK", "interrupted_by_restart", "OK", "OK"}), sessionResults());
    EXPECT_EQ(
        (std::vector<std::string>{"OK", "interrupted by restart", "OK", "OK"}), historyResults());
    EXPECT_EQ(3, goodDiscs(content));
    // The job is still the owner's, and followed to its end.
    EXPECT_EQ("OK cdrecord success", connect()->ask("followJob " + std::to_string(number)));
}

TEST_F(Restart, AnOnlineJobKilledWhileItWritesEndsInterrupted)
{
    start("40");
    std::unique_ptr<TestClient> client = project("online", numberedBytes(4 << 20), {"setSpeed 1"});
    int number = submit(*client, "burnSession");
    ASSERT_TRUE(readUntil(*client, "HINT percentDone"));
    crash();
    client.reset();

    restart();
    EXPECT_TRUE(journalSays(number, "state interrupted")) << journal(number);
    EXPECT_TRUE(journalSays(number, "failed 1")) << journal(number);
    EXPECT_TRUE(journalSays(number, "final ERR interrupted by restart")) << journal(number);
    EXPECT_EQ(std::vector<std::string>{"interrupted_by_restart"}, sessionResults());
    EXPECT_EQ(std::vector<std::string>{"interrupted by restart"}, historyResults());
    EXPECT_EQ(0, goodDiscs(numberedBytes(4 << 20)));
    // Its project stays in the spool, to be written again.
    std::unique_ptr<TestClient> again = connect();
    std::vector<std::string> info;
    EXPECT_EQ("OK ", again->ask("listSessions", &info));
    EXPECT_EQ(std::vector<std::string>{"HINT online"}, info);
}

// SIGTERM at a fifth of a write: the disc is finished and recorded, the job's client
// gets its reply, a job in the queue is told and runs after the restart, a new job is
// refused, and the server then ends by itself.
TEST_F(Restart, ASigTermLetsTheDiscFinishAndLeavesTheQueueToTheRestart)
{
    start("40", "CD-R", "900");
    const std::string first = numberedBytes(4 << 20), second = numberedBytes(2000);
    std::unique_ptr<TestClient> writing = project("first", first, {"setSpeed 1"});
    submit(*writing, "burnSession");
    ASSERT_TRUE(readUntil(*writing, "HINT cdrecord started"));
    std::unique_ptr<TestClient> queued = project("second", second, {});
    int queuedNumber = submit(*queued, "burnSession");
    ASSERT_TRUE(readUntil(*queued, "HINT rank 1"));
    std::unique_ptr<TestClient> late = project("late", second, {});
    ASSERT_TRUE(readUntilWritten(*writing, 20));

    ASSERT_EQ(0, kill(daemon_->pid(), SIGTERM));
    ASSERT_TRUE(readUntil(*queued,
        "HINT the server stops; job " + std::to_string(queuedNumber) +
            " goes on after the restart"));
    EXPECT_EQ("ERR the server stops", late->ask("burnSession"));
    std::vector<std::string> lines;
    ASSERT_TRUE(writing->readReply(lines, 60000));
    EXPECT_EQ("OK cdrecord success", lines.back());
    EXPECT_EQ(0, daemon_->waitExit(60000)) << "ends by itself once the disc is done";
    EXPECT_NE(std::string::npos, daemon_->output().find(" L1 stopping: waiting up to "));
    EXPECT_TRUE(journalSays(queuedNumber, "offline 1")) << journal(queuedNumber);
    EXPECT_EQ(std::vector<std::string>{"OK"}, sessionResults());
    EXPECT_EQ(1, goodDiscs(first));

    restart();
    ASSERT_TRUE(pollUntil([&] { return journalSays(queuedNumber, "state done"); }, 60000))
        << journal(queuedNumber) << daemon_->output();
    EXPECT_EQ((std::vector<std::string>{"OK", "OK"}), sessionResults());
    EXPECT_EQ(1, goodDiscs(second));
}

// The stops that do not wait: the copy being written is cut short and recorded so, the
// tools end with the server, and the restart records nothing more of it. After a first
// SIGTERM the job is an offline one, which the restart writes again; a stop at once
// leaves it as it was, and the restart ends it.
TEST_F(Restart, AStopThatDoesNotWaitCutsTheCopyShortAndEndsTheTools)
{
    struct Case {
        const char* name;
        const char* grace;
        std::vector<int> signals; // sent one after the other, each once the log shows the last
        bool runsAgain;
    } cases[] = {
        {"stopGraceSeconds 0", "0", {SIGTERM}, false},
        {"a second SIGTERM", "900", {SIGTERM, SIGTERM}, true},
        {"SIGINT", "900", {SIGINT}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start("40", "CD-R", c.grace);
        std::unique_ptr<TestClient> client = project("cut", numberedBytes(4 << 20), {"setSpeed 1"});
        int number = submit(*client, "burnSession");
        ASSERT_TRUE(readUntilWritten(*client, 20));
        std::vector<pid_t> tools = descendants(daemon_->pid());
        EXPECT_FALSE(tools.empty());
        for (size_t i = 0; i < c.signals.size(); i++) {
            if (i > 0) {
                ASSERT_TRUE(daemon_->waitForOutput(" L1 stopping: waiting up to ", 20000));
            }
            ASSERT_EQ(0, kill(daemon_->pid(), c.signals[i]));
        }
        EXPECT_EQ(0, daemon_->waitExit(20000)) << daemon_->errorOutput();
        EXPECT_TRUE(allGone(tools)) << "a tool outlived the server";
        EXPECT_EQ(std::vector<std::string>{"interrupted_by_stop"}, sessionResults());
        EXPECT_EQ(0, goodDiscs(numberedBytes(4 << 20)));
        client.reset();

        restart();
        if (c.runsAgain) {
            EXPECT_TRUE(pollUntil([&] { return journalSays(number, "state done"); }, 60000))
                << journal(number);
            EXPECT_EQ((std::vector<std::string>{"interrupted_by_stop", "OK"}), sessionResults());
            EXPECT_EQ(1, goodDiscs(numberedBytes(4 << 20)));
        } else {
            EXPECT_TRUE(journalSays(number, "state interrupted")) << journal(number);
            EXPECT_EQ(std::vector<std::string>{"interrupted_by_stop"}, sessionResults());
        }
        EXPECT_TRUE(journalSays(number, "error interrupted by stop")) << journal(number);
        daemon_.reset();
    }
}

// The answer "setBurnOffline" to a job that waits for a medium makes it an offline job
// for a restart too.
TEST_F(Restart, AJobThatWentOfflineWhileItWaitedRunsAgain)
{
    start("0", "");
    const std::string content = numberedBytes(1000);
    std::unique_ptr<TestClient> client = project("waiting", content, {});
    int number = submit(*client, "burnSession");
    ASSERT_TRUE(readUntil(*client, "HINT writer reserved"));
    EXPECT_TRUE(journalSays(number, "offline 0")) << journal(number);
    ASSERT_TRUE(client->sendLine("setBurnOffline"));
    ASSERT_TRUE(pollUntil([&] { return journalSays(number, "offline 1"); }, 20000))
        << journal(number);
    EXPECT_TRUE(journalSays(number, "option setBurnOffline")) << journal(number);
    crash();
    client.reset();

    ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"autoload", "0", "CD-R"}, "").status);
    restart();
    ASSERT_TRUE(pollUntil([&] { return journalSays(number, "state done"); }, 60000))
        << journal(number) << daemon_->output();
    EXPECT_EQ(std::vector<std::string>{"OK"}, sessionResults()) << "no copy was cut short";
    EXPECT_EQ(1, goodDiscs(content));
}

} // namespace
