// Jobs by number against the running daemon in simulation: the number and key a job
// gets, its journal file, listJobs, followJob and cancelJob from other connections, and
// who may reach which job. Checked from outside: the replies, the journal files in
// jobDir, the usage files, /status.json and the daemon's log.
#include "DaemonHarness.h"
#include "support/PollUntil.h"
#include "WebClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <map>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

class Jobs : public ::testing::Test {
protected:
    // One CD writer without an autoloader: a job waits for its medium until the test
    // puts one in. speedup: the simulator's (0: no waiting).
    void start(const char* speedup = "0", const std::map<std::string, std::string>& env = {})
    {
        if (!haveTool("mkisofs"))
            GTEST_SKIP() << "needs mkisofs (genisoimage)";
        DaemonHarness::Options o;
        o.drives = {"cd-writer"};
        o.autoloadMedium = "";
        o.items = {{"waitForCD", "2"}, {"ejectOnReservation", "off"}};
        o.accounts = {{"alice", "a-secret"}, {"bob", "b-secret"}};
        o.env["PYXSIM_SPEEDUP"] = speedup;
        for (const auto& kv : env)
            o.env[kv.first] = kv.second;
        o.beforeStart = [](DaemonHarness& h) { copyShippedPages(h.path("http")); };
        daemon_.reset(new DaemonHarness(o));
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }

    // A connection at protocol level 3, logged in as user (none when empty).
    std::unique_ptr<TestClient> connect(const std::string& user)
    {
        std::unique_ptr<TestClient> client(new TestClient(daemon_->port()));
        std::vector<std::string> greeting;
        EXPECT_TRUE(client->openProtocol(greeting));
        EXPECT_EQ("OK ", client->ask("setProtocol 3"));
        if (!user.empty()) {
            EXPECT_EQ(0u,
                client->ask("login " + user + " " + (user == "alice" ? "a-secret" : "b-secret"))
                    .find("OK"));
        }
        return client;
    }
    // connect() with a project of one file of bytes bytes, ready for "burnSession".
    std::unique_ptr<TestClient> project(const std::string& user, const std::string& name,
        size_t bytes = 100, const std::vector<std::string>& options = {})
    {
        std::unique_ptr<TestClient> client = connect(user);
        EXPECT_EQ("OK ", client->ask("newSession " + name));
        std::string content(bytes, 'x');
        EXPECT_EQ("OK file stored",
            client->ask("putFile " + name + ".txt " + std::to_string(bytes) + " 644 1000000000",
                nullptr, 20000, content));
        for (const std::string& option : options)
            EXPECT_EQ("OK ", client->ask(option)) << option;
        return client;
    }
    // Sends burnSession and reads its first line, "HINT job N KEY"; N and KEY out.
    void burn(TestClient& client, int* number, std::string* key)
    {
        ASSERT_TRUE(client.sendLine("burnSession"));
        std::string line;
        ASSERT_TRUE(client.readLine(line, 20000));
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, std::regex("HINT job ([1-9][0-9]*) ([0-9a-f]{32})")))
            << line;
        *number = std::stoi(m[1]);
        *key = m[2];
    }
    // Reads lines until one equals line (true), or none comes for 30 seconds.
    static bool readUntil(
        TestClient& client, const std::string& line, std::vector<std::string>* seen = nullptr)
    {
        std::string got;
        while (client.readLine(got, 30000)) {
            if (seen)
                seen->push_back(got);
            if (got == line ||
                (line.back() == '*' &&
                    got.compare(0, line.size() - 1, line, 0, line.size() - 1) == 0))
                return true;
        }
        return false;
    }
    std::string journal(int number)
    {
        return DaemonHarness::readFile(daemon_->path("jobs/" + std::to_string(number) + ".job"));
    }
    void insertBlank()
    {
        ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"insert", "0", "CD-R"}, "").status);
    }
    // For a job that waits for a medium: the disc goes in once the server has opened
    // the empty tray to ask for one (a disc put in before would be ejected with it).
    void insertWhenAsked()
    {
        std::string show;
        bool open = pollUntil(
            [&] {
                show = daemon_->runProgram("Pyxsim", {"show"}, "").out;
                size_t at = show.find("\n0 ");
                std::string line = at == std::string::npos
                    ? show
                    : show.substr(at + 1, show.find('\n', at + 1) - at - 1);
                return line.find(" open ") != std::string::npos;
            },
            60000);
        ASSERT_TRUE(open) << "the tray never opened\n" << show;
        insertBlank();
    }
    // The "INFO job" lines of listJobs on client.
    static std::vector<std::string> list(TestClient& client)
    {
        std::vector<std::string> info;
        EXPECT_EQ("OK ", client.ask("listJobs", &info));
        return info;
    }

    std::unique_ptr<DaemonHarness> daemon_;
};

TEST_F(Jobs, AJobHasANumberAKeyAndAJournalThatShowsItsEnd)
{
    start();
    insertBlank();
    std::unique_ptr<TestClient> client = project("alice", "first");
    int number;
    std::string key;
    burn(*client, &number, &key);
    EXPECT_EQ(1, number);
    std::vector<std::string> lines;
    ASSERT_TRUE(client->readReply(lines, 60000));
    EXPECT_EQ("OK cdrecord success", lines.back());

    std::string file = journal(1);
    for (const char* field : {"PyxJob 1\n", "\nnumber 1\n", "\nkind burn\n", "\nowner alice\n",
             "\nstate done\n", "\nwriters 1\n", "\ncopies 1\n", "\nwritten 1\n", "\nfailed 0\n",
             "\nfinal OK cdrecord success\n", "\nend\n"})
        EXPECT_NE(std::string::npos, file.find(field)) << field << " in\n" << file;
    EXPECT_NE(std::string::npos, file.find("\nkey " + key + "\n")) << file;
    EXPECT_EQ("1\n", DaemonHarness::readFile(daemon_->path("jobs/last")));

    // The next job gets the next number; a key never reaches the log.
    std::unique_ptr<TestClient> other = project("", "second");
    insertBlank();
    int second;
    std::string secondKey;
    burn(*other, &second, &secondKey);
    EXPECT_EQ(2, second);
    EXPECT_NE(key, secondKey);
    ASSERT_TRUE(other->readReply(lines, 60000));
    EXPECT_EQ("ERR job 2 has ended", connect("")->ask("cancelJob 2 " + secondKey));
    EXPECT_EQ(std::string::npos, daemon_->output().find(key));
    EXPECT_EQ(std::string::npos, daemon_->output().find(secondKey));
    EXPECT_NE(std::string::npos, daemon_->output().find("command: <cancelJob 2 \u2026>"));
    EXPECT_NE(std::string::npos, journal(2).find("\nowner -\n")) << journal(2);
}

TEST_F(Jobs, WhoMaySeeFollowAndCancelAJob)
{
    start();
    std::unique_ptr<TestClient> job = project("alice", "mine");
    int number;
    std::string key;
    burn(*job, &number, &key);
    ASSERT_TRUE(readUntil(*job, "HINT writer reserved"));

    // The owner sees it from another connection, another user does not.
    std::unique_ptr<TestClient> again = connect("alice");
    EXPECT_EQ(std::vector<std::string>{"INFO job 1 waiting burn 1 0/1 0"}, list(*again));
    std::unique_ptr<TestClient> bob = connect("bob");
    EXPECT_EQ(std::vector<std::string>{}, list(*bob));

    struct Case {
        const char* line;
        const char* reply;
    } refused[] = {
        {"cancelJob 1", "ERR job 1 is not yours"},
        {"followJob 1", "ERR job 1 is not yours"},
        // A key opens only a job without an owner.
        {"cancelJob 1 KEY", "ERR job 1 is not yours"},
        {"cancelJob 7", "ERR no such job 7"},
        {"cancelJob 01", "ERR missing or invalid argument"},
        {"cancelJob -1", "ERR missing or invalid argument"},
        {"followJob x", "ERR missing or invalid argument"},
        {"followJob 1 abc", "ERR missing or invalid argument"},
        {"cancelJob", "ERR missing or invalid argument"},
    };
    for (const Case& c : refused) {
        std::string line = std::regex_replace(c.line, std::regex("KEY"), key);
        EXPECT_EQ(c.reply, bob->ask(line)) << c.line;
    }
    EXPECT_EQ(std::vector<std::string>{"INFO job 1 waiting burn 1 0/1 0"}, list(*again))
        << "nothing changed";

    // A follower sees the job's progress and its final line.
    ASSERT_TRUE(again->sendLine("followJob 1"));
    ASSERT_TRUE(daemon_->waitForOutput("job 1 followed by connection", 20000));
    insertWhenAsked();
    std::vector<std::string> followed;
    ASSERT_TRUE(readUntil(*again, "OK cdrecord success", &followed));
    bool progress = false;
    for (const std::string& l : followed)
        progress = progress || l.compare(0, 17, "HINT percentDone ") == 0;
    EXPECT_TRUE(progress) << ::testing::PrintToString(followed);
    std::vector<std::string> lines;
    ASSERT_TRUE(job->readReply(lines, 60000));
    EXPECT_EQ("OK cdrecord success", lines.back());
    // An ended job: its final line at once.
    EXPECT_EQ("OK cdrecord success", again->ask("followJob 1"));
    EXPECT_EQ(std::vector<std::string>{"INFO job 1 done burn 1 1/1 100"}, list(*again));
}

// cancelJob from another connection, at each step of a job: the job's client gets
// "ERR cancelled by request", the writer is free, the record says so, and the next job
// is served.
TEST_F(Jobs, ACancelFromAnotherConnectionEndsTheJobAtEachStep)
{
    // A 10 MB image written at speed 1, ten times real time, takes seven seconds: long
    // enough to be cancelled while it is written.
    start("10");
    struct Case {
        const char* step;
        const char* waitFor; // the job's line after which it is cancelled
        bool queued; // the job waits behind another one
        bool medium; // a blank disc is in the writer
    } cases[] = {
        {"queued", "HINT rank 1", true, false},
        {"waiting for a medium", "HINT writer reserved", false, false},
        {"writing", "HINT Track 01: *", false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        std::unique_ptr<TestClient> first;
        int firstNumber = 0;
        std::string firstKey;
        if (c.queued) {
            first = project("bob", "ahead" + std::to_string(n));
            burn(*first, &firstNumber, &firstKey);
            ASSERT_TRUE(readUntil(*first, "HINT writer reserved"));
        }
        std::unique_ptr<TestClient> job = project(
            "", "cancelled" + std::to_string(n++), c.medium ? 10 << 20 : 100, {"setSpeed 1"});
        if (c.medium)
            insertBlank();
        int number;
        std::string key;
        burn(*job, &number, &key);
        ASSERT_TRUE(readUntil(*job, c.waitFor));

        // Anonymous: reached with its key from another connection.
        std::unique_ptr<TestClient> other = connect("");
        EXPECT_EQ("ERR job " + std::to_string(number) + " is not yours",
            other->ask("cancelJob " + std::to_string(number)));
        EXPECT_EQ("OK job " + std::to_string(number) + " cancelled",
            other->ask("cancelJob " + std::to_string(number) + " " + key, nullptr, 60000));
        std::vector<std::string> lines;
        ASSERT_TRUE(job->readReply(lines, 30000));
        EXPECT_EQ("ERR cancelled by request", lines.back());
        EXPECT_EQ("ERR job " + std::to_string(number) + " has ended",
            other->ask("cancelJob " + std::to_string(number) + " " + key));
        EXPECT_NE(std::string::npos, journal(number).find("\nstate cancelled\n"))
            << journal(number);
        if (c.medium) {
            std::string sessions = DaemonHarness::readFile(daemon_->path("log/sessions"));
            EXPECT_NE(std::string::npos, sessions.find(" cancelled\n")) << sessions;
        }
        if (first) {
            // The job ahead is served as before.
            insertWhenAsked();
            ASSERT_TRUE(first->readReply(lines, 60000));
            EXPECT_EQ("OK cdrecord success", lines.back());
        }
        EXPECT_EQ("", busyWriters(daemon_->port()));
    }
    // The writer serves the next job.
    insertBlank();
    EXPECT_EQ("OK cdrecord success", project("", "next")->ask("burnSession", nullptr, 60000));
}

// A kill -9 while a job waits: the restart ends it as interrupted, in the journal, in
// listJobs and in /status.json, and numbers go on after it.
TEST_F(Jobs, AJobThatAKillFoundUnfinishedEndsInterruptedAtTheRestart)
{
    start();
    std::unique_ptr<TestClient> job = project("alice", "killed");
    int number;
    std::string key;
    burn(*job, &number, &key);
    ASSERT_TRUE(readUntil(*job, "HINT writer reserved"));
    nlohmann::json before = nlohmann::json::parse(webGet(daemon_->port(), "/status.json").body);
    ASSERT_EQ(1u, before["jobs"].size()) << before.dump();
    EXPECT_EQ("waiting", before["jobs"][0]["state"]);
    EXPECT_EQ(1, before["jobs"][0]["writer"]);
    EXPECT_EQ("alice", before["jobs"][0]["owner"]);
    EXPECT_TRUE(std::regex_match(before["jobs"][0]["submitted"].get<std::string>(),
        std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z")))
        << before.dump();

    ASSERT_EQ(0, kill(daemon_->pid(), SIGKILL));
    daemon_->waitExit(10000);
    job.reset();
    ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    // The port listens before the start-up settles the journal; the first connection
    // is served after it.
    EXPECT_EQ(
        std::vector<std::string>{"INFO job 1 interrupted burn 1 0/1 0"}, list(*connect("alice")));
    EXPECT_NE(std::string::npos, journal(1).find("\nstate interrupted\n")) << journal(1);
    EXPECT_NE(std::string::npos, journal(1).find("\nerror interrupted by restart\n"));
    nlohmann::json after = nlohmann::json::parse(webGet(daemon_->port(), "/status.json").body);
    EXPECT_EQ("interrupted", after["jobs"][0]["state"]) << after.dump();
    std::string page = webGet(daemon_->port(), "/status.html").body;
    size_t table = page.find("id=\"jobs\"");
    ASSERT_NE(std::string::npos, table) << page;
    EXPECT_NE(std::string::npos, page.find(">interrupted<", table)) << page.substr(table, 2000);
    EXPECT_EQ("ERR interrupted by restart", connect("alice")->ask("followJob 1"));

    std::unique_ptr<TestClient> next = project("alice", "after");
    burn(*next, &number, &key);
    EXPECT_EQ(2, number);
}

// A job folder that cannot be used: the server serves as before, says why on its
// status page, and refuses every job with the reason.
TEST_F(Jobs, AJobFolderThatCannotBeUsedRefusesJobsAndNothingElse)
{
    const std::string missing = "/nonexistent/pyx-jobs-folder";
    start("0", {{"JOBDIR", missing}});
    nlohmann::json doc = nlohmann::json::parse(webGet(daemon_->port(), "/status.json").body);
    EXPECT_EQ("the job folder " + missing + " cannot be used: it does not exist; jobs are refused",
        doc["configurationError"])
        << doc.dump();
    std::unique_ptr<TestClient> client = project("alice", "refused");
    EXPECT_EQ("ERR the job folder " + missing + " cannot be used", client->ask("burnSession"));
    EXPECT_EQ("ERR the job folder " + missing + " cannot be used", client->ask("blank fast"));
    EXPECT_EQ(std::vector<std::string>{}, list(*client));
    EXPECT_EQ("OK ", client->ask("noop")) << "the session goes on";
}

} // namespace
