// cancelJob against the running daemon in simulation, while a tool of the job runs:
// the tool is stopped at once (never at its next step), the job's client gets "ERR
// cancelled by request", the writer is free, the usage record and the journal say
// cancelled, and the next job is served. A fixation is let finish. Checked from
// outside: the replies, the processes the daemon started, the simulator's discs, the
// usage files and the journal. At each step the tool stalls half-way, silent (the
// simulator's fault "stall", or a stand-in for mkisofs and Pyxverify that does the
// same): a cancel that waited for the tool's next line or its end would never come.
#include "DaemonHarness.h"
#include "WebClient.h"
#include "support/PollUntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

class JobCancel : public ::testing::Test {
protected:
    // A daemon with drives (no autoloader) and the simulator at speedup. The tools
    // mkisofs and Pyxverify are stand-ins that stall while the file "stall-mkisofs" or
    // "stall-Pyxverify" is in the sandbox, and otherwise run the simulator's.
    void start(const std::vector<std::string>& drives, const char* speedup = "0",
        const std::map<std::string, std::string>& items = {})
    {
        if (!haveTool("mkisofs"))
            GTEST_SKIP() << "needs mkisofs (genisoimage)";
        DaemonHarness::Options o;
        o.drives = drives;
        o.autoloadMedium = "";
        o.items = {{"waitForCD", "2"}, {"ejectOnReservation", "off"}, {"gracetime", "0"}};
        for (const auto& kv : items)
            o.items[kv.first] = kv.second;
        o.env["PYXSIM_SPEEDUP"] = speedup;
        o.beforeStart = [](DaemonHarness& h) {
            std::string mkisofs = h.path("tools/mkisofs");
            unlink(mkisofs.c_str());
            standIn(h, mkisofs, std::string(DaemonHarness::binDir()) + "/mkisofs-dummy",
                "stall-mkisofs");
            std::string verify = h.path("tools/Pyxverify-stall");
            standIn(h, verify, std::string(DaemonHarness::binDir()) + "/Pyxverify-dummy",
                "stall-Pyxverify");
            std::string config = DaemonHarness::readFile(h.path("etc/config"));
            DaemonHarness::writeFile(
                h.path("etc/config"), config + "verifySimulationPath " + verify + "\n");
        };
        daemon_.reset(new DaemonHarness(o));
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }

    // A script at path that runs real, but stalls (sleeps until it is killed) while the
    // file marker is in the sandbox; reading a disc's header is never stalled.
    static void standIn(DaemonHarness& h, const std::string& path, const std::string& real,
        const std::string& marker)
    {
        DaemonHarness::writeFile(path,
            "#!/bin/sh\n"
            "for a in \"$@\"; do [ \"$a\" = -readISOHeader ] && exec '" +
                real +
                "' \"$@\"; done\n"
                "[ -e '" +
                h.path(marker) + "' ] && exec sleep 600\nexec '" + real + "' \"$@\"\n");
        chmod(path.c_str(), 0755);
    }

    std::unique_ptr<TestClient> connect()
    {
        std::unique_ptr<TestClient> client(new TestClient(daemon_->port()));
        std::vector<std::string> greeting;
        EXPECT_TRUE(client->openProtocol(greeting));
        EXPECT_EQ("OK ", client->ask("setProtocol 3"));
        return client;
    }
    // An anonymous connection with a project of one file of bytes bytes.
    std::unique_ptr<TestClient> project(
        const std::string& name, size_t bytes, const std::vector<std::string>& options)
    {
        std::unique_ptr<TestClient> client = connect();
        EXPECT_EQ("OK ", client->ask("newSession " + name));
        EXPECT_EQ("OK file stored",
            client->ask("putFile " + name + ".bin " + std::to_string(bytes) + " 644 1000000000",
                nullptr, 60000, std::string(bytes, 'x')));
        for (const std::string& option : options)
            EXPECT_EQ("OK ", client->ask(option)) << option;
        return client;
    }
    // Sends command (burnSession, blank ..., burnCopy) and reads "HINT job N KEY".
    static void submit(
        TestClient& client, const std::string& command, int* number, std::string* key)
    {
        ASSERT_TRUE(client.sendLine(command));
        std::string line;
        ASSERT_TRUE(client.readLine(line, 20000));
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, std::regex("HINT job ([1-9][0-9]*) ([0-9a-f]{32})")))
            << line;
        *number = std::stoi(m[1]);
        *key = m[2];
    }
    // Reads the job's lines until one begins with prefix, putting the master back in
    // when asked for it; false at the final reply or a silence of a minute.
    bool readUntil(TestClient& client, const std::string& prefix, std::string* last = nullptr)
    {
        std::string got;
        while (client.readLine(got, 60000)) {
            if (last)
                *last = got;
            if (got.compare(0, prefix.size(), prefix) == 0)
                return true;
            if (got.compare(0, 39, "INFO Please insert the master CD into t") == 0)
                sim({"load", "0"});
            if (got.compare(0, 3, "OK ") == 0 || got.compare(0, 4, "ERR ") == 0)
                return false;
        }
        return false;
    }
    std::string sim(const std::vector<std::string>& args)
    {
        DaemonHarness::Result r = daemon_->runProgram("Pyxsim", args, "");
        EXPECT_EQ(0, r.status) << r.err;
        return r.out;
    }
    // The programs the daemon runs now (its children, by name).
    std::string children()
    {
        return shell("ps --ppid " + std::to_string(daemon_->pid()) + " -o comm= | grep -v '^ps$'");
    }
    std::string file(const std::string& name)
    {
        return DaemonHarness::readFile(daemon_->path(name));
    }
    std::string journal(int number) { return file("jobs/" + std::to_string(number) + ".job"); }

    // cancelJob number from another connection, with the key: the reply, then the job's
    // final line on its own connection, and nothing of the job left running.
    void cancelFromElsewhere(TestClient& job, int number, const std::string& key)
    {
        std::string n = std::to_string(number);
        EXPECT_EQ("OK job " + n + " cancelled",
            connect()->ask("cancelJob " + n + " " + key, nullptr, 120000));
        std::vector<std::string> lines;
        ASSERT_TRUE(job.readReply(lines, 30000));
        EXPECT_EQ("ERR cancelled by request", lines.back());
        EXPECT_EQ("", children()) << "no tool of the job runs";
        EXPECT_EQ("", busyWriters(daemon_->port()));
        EXPECT_NE(std::string::npos, journal(number).find("\nstate cancelled\n"))
            << journal(number);
        EXPECT_EQ("ERR job " + n + " has ended", connect()->ask("cancelJob " + n + " " + key));
    }
    // The number of usage records of copies that say cancelled.
    int cancelledRecords()
    {
        std::string sessions = file("log/sessions");
        int n = 0;
        for (size_t at = sessions.find(" cancelled\n"); at != std::string::npos;
             at = sessions.find(" cancelled\n", at + 1))
            n++;
        return n;
    }
    // The state line of drive index in "Pyxsim show".
    std::string driveLine(int index)
    {
        std::string show = sim({"show"});
        std::string start = "\n" + std::to_string(index) + " ";
        size_t at = show.find(start);
        if (at == std::string::npos)
            return show;
        return show.substr(at + 1, show.find('\n', at + 1) - at - 1);
    }

    std::unique_ptr<DaemonHarness> daemon_;
};

// One step of a job, with the tool that runs then.
struct Step {
    const char* name;
    std::vector<std::string> drives; // the writer last; a copy's master in drive 0
    const char* medium; // put into the writer
    size_t bytes; // the project's file; 0: no project (a blank or a copy)
    std::vector<std::string> options;
    const char* command;
    const char* cancelAt; // the job's line after which it is cancelled
    const char* stalls; // "writer" (the simulator's fault), "mkisofs" or "Pyxverify"
    bool recorded; // the copy gets a usage record
    std::map<std::string, std::string> items = {};
};

class JobCancelSteps : public JobCancel, public ::testing::WithParamInterface<Step> { };

TEST_P(JobCancelSteps, StopsTheToolAtOnce)
{
    const Step& step = GetParam();
    start(step.drives, "0", step.items);
    const std::string writer = std::to_string(step.drives.size() - 1);
    if (step.drives.size() == 2) {
        std::string data = daemon_->path("master");
        std::string master = daemon_->path("master.iso");
        ASSERT_EQ("",
            shell("mkdir -p '" + data + "' && head -c 8000000 /dev/urandom > '" + data +
                "/a.bin' && mkisofs -quiet -R '" + data + "' > '" + master + "' && echo -n"));
        sim({"insert", "0", "CD-ROM", "--image", master});
    }
    sim({"insert", writer, step.medium});
    std::unique_ptr<TestClient> job =
        step.bytes > 0 ? project("cancelled", step.bytes, step.options) : connect();
    if (step.bytes == 0) {
        for (const std::string& option : step.options)
            EXPECT_EQ("OK ", job->ask(option)) << option;
    }
    const std::string marker = daemon_->path(std::string("stall-") + step.stalls);
    if (std::string(step.stalls) == "writer")
        sim({"fault", writer, "stall"});
    else
        DaemonHarness::writeFile(marker, "");
    int number;
    std::string key;
    submit(*job, step.command, &number, &key);
    std::string last;
    ASSERT_TRUE(readUntil(*job, step.cancelAt, &last)) << last;
    cancelFromElsewhere(*job, number, key);
    EXPECT_EQ(step.recorded ? 1 : 0, cancelledRecords()) << file("log/sessions");

    // The writer serves the next job.
    unlink(marker.c_str());
    sim({"fault", writer, "none"});
    const bool dvd = step.drives.back() == "dvd-writer";
    sim({"insert", writer, dvd ? "DVD-R" : "CD-R"});
    std::unique_ptr<TestClient> next =
        project("next", 100, {dvd ? "setMedium DVD-R" : "setMedium CD-R"});
    EXPECT_EQ("OK cdrecord success", next->ask("burnSession", nullptr, 60000));
}

INSTANTIATE_TEST_SUITE_P(EachTool, JobCancelSteps,
    ::testing::Values(Step{"makingTheImage", {"cd-writer"}, "CD-R", 100, {}, "burnSession",
                          "HINT making image", "mkisofs", true, {{"imageOnTheFly", "off"}}},
        Step{"cdrecordWriting", {"cd-writer"}, "CD-R", 8 << 20, {}, "burnSession",
            "HINT Track 01: ", "writer", true},
        Step{"verifying", {"cd-writer"}, "CD-R", 100, {"setVerify"}, "burnSession",
            "HINT verifying", "Pyxverify", true},
        Step{"growisofsWriting", {"dvd-writer"}, "DVD-R", 8 << 20, {"setMedium DVD-R"},
            "burnSession", "HINT percentDone", "writer", true},
        Step{"dvdFormatting", {"dvd-writer"}, "DVD+RW", 100, {"setMedium DVD+RW"}, "burnSession",
            "HINT percentDone", "writer", true},
        Step{"dvdBlanking", {"dvd-writer"}, "DVD-RW", 0, {"setMedium DVD-RW"}, "blank all",
            "HINT percentDone", "writer", false},
        Step{"cdrecordCopying", {"reader", "cd-writer"}, "CD-R", 0, {"setMedium CD-R"}, "burnCopy",
            "HINT Track 01: ", "writer", true},
        Step{"cdrdaoCopying", {"reader", "cd-writer"}, "CD-R", 0, {"setMedium CD-R"}, "burnCopy",
            "HINT Track 01: ", "writer", true, {{"cdrdao", "on"}}}),
    [](const ::testing::TestParamInfo<Step>& info) { return std::string(info.param.name); });

// A cancel during the fixation lets it finish: the reply waits for its end, and the
// job ends as a written disc does (its client gets the success, the copy is recorded
// as written), the disc whole and ejected.
TEST_F(JobCancel, AFixationIsLetFinishAndTheFixatedDiscEjected)
{
    // 25 simulated seconds of fixation at speed 8, a little over one here.
    start({"cd-writer"}, "20");
    sim({"insert", "0", "CD-R"});
    std::unique_ptr<TestClient> job = project("fixated", 100, {"setSpeed 8"});
    int number;
    std::string key;
    submit(*job, "burnSession", &number, &key);
    ASSERT_TRUE(readUntil(*job, "HINT fixating"));
    const std::string n = std::to_string(number);
    EXPECT_EQ("OK job " + n + " cancelled",
        connect()->ask("cancelJob " + n + " " + key, nullptr, 120000));
    std::vector<std::string> lines;
    ASSERT_TRUE(job->readReply(lines, 30000));
    EXPECT_EQ("OK cdrecord success", lines.back());
    EXPECT_NE(std::string::npos, journal(number).find("\nstate done\n")) << journal(number);
    EXPECT_EQ(0, cancelledRecords()) << file("log/sessions");
    EXPECT_NE(std::string::npos, file("log/sessions").find(" OK\n")) << file("log/sessions");
    EXPECT_EQ("", children());
    EXPECT_EQ("", busyWriters(daemon_->port()));
    EXPECT_NE(std::string::npos, driveLine(0).find(" open ")) << driveLine(0);
    std::string image = daemon_->path("fixated.iso");
    sim({"image", "0", image});
    std::string files = shell("isoinfo -f -i '" + image + "' 2>&1");
    EXPECT_NE(std::string::npos, files.find("/FIXATED.BIN;1"))
        << "the disc is fixated with the project on it: " << files;
}

// The same job cancelled from two connections at once, then once more: one reply says
// cancelled, the other cancelled too or ended; the last says ended; the job ends once.
TEST_F(JobCancel, TwoCancelsAtOnceEndTheJobOnce)
{
    start({"cd-writer"});
    sim({"insert", "0", "CD-R"});
    std::unique_ptr<TestClient> job = project("twice", 8 << 20, {});
    sim({"fault", "0", "stall"});
    int number;
    std::string key;
    submit(*job, "burnSession", &number, &key);
    ASSERT_TRUE(readUntil(*job, "HINT Track 01: "));
    const std::string n = std::to_string(number);
    std::unique_ptr<TestClient> first = connect(), second = connect();
    ASSERT_TRUE(first->sendLine("cancelJob " + n + " " + key));
    ASSERT_TRUE(second->sendLine("cancelJob " + n + " " + key));
    std::vector<std::string> replies;
    for (TestClient* c : {first.get(), second.get()}) {
        std::vector<std::string> lines;
        ASSERT_TRUE(c->readReply(lines, 60000));
        replies.push_back(lines.back());
    }
    const std::string cancelled = "OK job " + n + " cancelled",
                      ended = "ERR job " + n + " has ended";
    EXPECT_TRUE(replies[0] == cancelled || replies[1] == cancelled)
        << ::testing::PrintToString(replies);
    for (const std::string& reply : replies)
        EXPECT_TRUE(reply == cancelled || reply == ended) << reply;
    std::vector<std::string> lines;
    ASSERT_TRUE(job->readReply(lines, 30000));
    EXPECT_EQ("ERR cancelled by request", lines.back());
    EXPECT_EQ(ended, first->ask("cancelJob " + n + " " + key));
    EXPECT_EQ("", children());
    EXPECT_EQ(1, cancelledRecords()) << file("log/sessions");
    EXPECT_NE(std::string::npos, journal(number).find("\nstate cancelled\n")) << journal(number);
}

} // namespace
