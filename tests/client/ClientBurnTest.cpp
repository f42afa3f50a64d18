// Pyxclient writing discs end to end against the daemon in simulation mode: the
// writing bar of one copy, two verified copies on two writers, an audio CD of three tracks, a second session added
// to a disc left open, a verify that fails, and a job cancelled with Ctrl-C while its
// writer waits for a medium.
#include "ClientRun.h"
#include "DaemonHarness.h"
#include "support/PollUntil.h"
#include "support/TempDir.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string shell(const std::string& command)
{
    return shellOutput(command);
}

// The processes below pid (its children, theirs...), each as "pid command".
std::set<std::string> descendants(pid_t pid)
{
    std::set<std::string> found;
    std::vector<pid_t> todo = {pid};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        std::string tasks = "/proc/" + std::to_string(p) + "/task";
        DIR* dir = ::opendir(tasks.c_str());
        if (!dir)
            continue;
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream children(tasks + "/" + e->d_name + "/children");
            pid_t child;
            while (children >> child) {
                std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
                std::string name;
                std::getline(comm, name);
                if (found.insert(std::to_string(child) + " " + name).second)
                    todo.push_back(child);
            }
        }
        ::closedir(dir);
    }
    return found;
}

class ClientBurn : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (system("command -v isoinfo > /dev/null") != 0)
            GTEST_SKIP() << "needs isoinfo (genisoimage)";
    }
    // A daemon with a reader and writers CD writers fed with autoload (CD-R unless
    // given; empty: no autoloader) by their autoloaders.
    void start(int writers, const std::map<std::string, std::string>& items = {},
        const std::string& autoload = "CD-R", const std::string& speedup = "0")
    {
        DaemonHarness::Options o;
        o.drives = {"reader"};
        for (int i = 0; i < writers; i++)
            o.drives.push_back("cd-writer");
        o.autoloadMedium = autoload;
        o.items = items;
        o.env["PYXSIM_SPEEDUP"] = speedup;
        daemon = std::make_unique<DaemonHarness>(o);
        ASSERT_TRUE(daemon->start()) << daemon->errorOutput();
        env["PYXSERVER"] = "127.0.0.1:" + std::to_string(daemon->port());
    }
    int client(const std::vector<std::string>& args)
    {
        run = std::make_unique<ClientRun>(args, env);
        return run->wait(240000);
    }
    // A folder of the local tree with one file.
    std::string folder(const std::string& name, const std::string& file, const std::string& text)
    {
        ::mkdir(local.path(name).c_str(), 0755);
        local.write(name + "/" + file, text);
        return local.path(name);
    }
    // The discs the autoloaders took out, as image files.
    std::vector<std::string> writtenDiscs(int writers)
    {
        std::vector<std::string> discs;
        for (int drive = 1; drive <= writers; drive++)
            for (int k = 1;; k++) {
                std::string file =
                    daemon->path("disc" + std::to_string(drive) + "-" + std::to_string(k) + ".iso");
                if (daemon
                        ->runProgram("Pyxsim",
                            {"image", std::to_string(drive), file, "--out", std::to_string(k)}, "")
                        .status != 0)
                    break;
                discs.push_back(file);
            }
        return discs;
    }
    static std::string fileList(const std::string& image, long session = 0)
    {
        return shell("isoinfo -f -R -T " + std::to_string(session) + " -i '" + image + "' | sort");
    }

    TempDir local{"pyxclient-burn"};
    std::unique_ptr<DaemonHarness> daemon;
    std::unique_ptr<ClientRun> run;
    std::map<std::string, std::string> env;
};

TEST_F(ClientBurn, TwoVerifiedCopiesOnTwoWriters)
{
    start(2);
    std::string tree = folder("Holiday", "a.txt", "hello\n");
    ::mkdir(local.path("Holiday/sub dir").c_str(), 0755);
    local.write("Holiday/sub dir/b.txt", "world\n");
    ASSERT_EQ(0, client({"burn", tree, "--copies", "2", "--verify"})) << run->err();
    // The client hears only the worker on the session's own thread. Copies go to
    // whichever worker is free first, so on a slow machine the other worker may write
    // both, and then no step of theirs reaches the client.
    EXPECT_TRUE(contains(run->out(), "done: 2 copies written")) << run->out();
    if (contains(run->out(), "verifying\n")) {
        EXPECT_TRUE(contains(run->out(), "done: 2 copies written and verified in ")) << run->out();
    }
    std::vector<std::string> discs = writtenDiscs(2);
    ASSERT_EQ(2u, discs.size()) << daemon->output();
    for (const std::string& disc : discs)
        EXPECT_EQ("/a.txt\n/sub dir\n/sub dir/b.txt\n", fileList(disc)) << disc;
    EXPECT_TRUE(contains(shell("isoinfo -d -i '" + discs[0] + "'"), "Volume id: Holiday\n"));
}

TEST_F(ClientBurn, OneCopyWritingBarRisesWithTheTrackProgress)
{
    // cdrecord's progress reaches a one-copy job's client only as "Track 01: W of T"
    // hints (megabytes), so 12 MB give a dozen steps of the writing bar.
    start(1);
    ::mkdir(local.path("big").c_str(), 0755);
    local.write("big/data.bin", std::string(12 * 1024 * 1024, 'x'));
    ASSERT_EQ(0, client({"burn", local.path("big"), "--json"})) << run->err();
    std::istringstream lines(run->out());
    std::string line;
    std::vector<double> writing;
    while (std::getline(lines, line)) {
        nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(event.is_discarded()) << line;
        if (event["event"] == "progress" && event["label"] == "writing")
            writing.push_back(event["percent"].get<double>());
    }
    ASSERT_GE(writing.size(), 6u) << run->out();
    for (size_t i = 1; i < writing.size(); i++)
        EXPECT_LT(writing[i - 1], writing[i]) << run->out();
    EXPECT_EQ(100, writing.back()) << run->out();
}

TEST_F(ClientBurn, RefusedBeforeTheUploadWhatCannotBeWritten)
{
    start(1);
    // Two names of one folder that Joliet's 64 characters make the same.
    const std::string stem(60, 'n');
    folder("clash", stem + "bbbb.txt", "1\n");
    local.write("clash/" + stem + "bbbb.doc", "2\n");
    EXPECT_EQ(2, client({"burn", local.path("clash")}));
    EXPECT_EQ("Pyxclient: cannot burn: Joliet names keep 64 characters, and these are the same "
              "then: " +
            stem + "bbbb.doc and " + stem + "bbbb.txt; rename them or burn with --no-joliet\n",
        run->err());
    EXPECT_FALSE(contains(run->out(), "uploading")) << run->out();
    ASSERT_EQ(0, client({"burn", local.path("clash"), "--no-joliet"})) << run->err();

    // 750 MB (a sparse file) on a CD-R: within the server's limit per project, not on
    // the medium.
    ::mkdir(local.path("large").c_str(), 0755);
    local.write("large/big.bin", "");
    ASSERT_EQ(0, ::truncate(local.path("large/big.bin").c_str(), 750LL * 1048576));
    EXPECT_EQ(2, client({"burn", local.path("large")}));
    EXPECT_EQ("Pyxclient: cannot burn: the project takes at least 750 MB, more than a CD-R holds "
              "(703 MB); a DVD takes it: --medium DVD+R\n",
        run->err());
    EXPECT_FALSE(contains(run->out(), "uploading")) << run->out();
}

TEST_F(ClientBurn, TheLastLineOfAFailureNamesTheOptionThatHelps)
{
    // cdrecord finds the medium too small for the image (which the client cannot
    // know for a disc that is not empty, say).
    start(1);
    ASSERT_EQ(0, daemon->runProgram("Pyxsim", {"fault", "1", "may-not-fit"}, "").status);
    EXPECT_EQ(1, client({"burn", folder("fit", "f.txt", "f\n")}));
    EXPECT_EQ("Pyxclient: may not fit; a DVD takes more: --medium DVD+R\n", run->err());
}

TEST_F(ClientBurn, ADummyRunIsRecordedButNotCountedAsAWrittenDisc)
{
    start(1);
    ASSERT_EQ(0, client({"burn", folder("dry", "d.txt", "d\n"), "--dummy"})) << run->err();
    EXPECT_TRUE(contains(run->out(), "done: a dry run of 1 copy (laser off, nothing written) in "))
        << run->out();
    ASSERT_EQ(0, client({"burn", folder("real", "r.txt", "r\n")})) << run->err();
    ASSERT_EQ(0, client({"status", "--json"})) << run->err();
    nlohmann::json status = nlohmann::json::parse(run->out(), nullptr, false);
    ASSERT_TRUE(status["history"].is_array()) << run->out();
    std::multiset<std::string> results;
    for (const nlohmann::json& row : status["history"])
        results.insert(row["result"].get<std::string>());
    EXPECT_EQ((std::multiset<std::string>{"OK", "dummy run"}), results) << run->out();
    EXPECT_EQ(1, status["statistics"]["sessionsSinceStart"]) << run->out();
    std::string sessions = DaemonHarness::readFile(daemon->path("log/sessions"));
    EXPECT_TRUE(contains(sessions, " dummy_run\n")) << sessions;
}

TEST_F(ClientBurn, AudioBurnOfThreeFilesGivesThreeTracks)
{
    start(1, {{"ejectOnDone", "off"}});
    std::vector<std::string> args = {"burn"};
    for (const char* name : {"one.wav", "two.wav", "three.wav"}) {
        local.write(name, audio::toneWAV(44100, 2, 0.5));
        args.push_back(local.path(name));
    }
    ASSERT_EQ(0, client(args)) << run->err();
    std::string show = daemon->runProgram("Pyxsim", {"show"}, "").out;
    for (const char* track : {"track 01 audio", "track 02 audio", "track 03 audio"})
        EXPECT_TRUE(contains(show, track)) << show;
    EXPECT_FALSE(contains(show, "track 04")) << show;
}

TEST_F(ClientBurn, MultiThenASecondBurnAppends)
{
    start(1, {{"ejectOnDone", "off"}, {"ejectOnReservation", "off"}});
    ASSERT_EQ(0, client({"burn", folder("one", "one.txt", "1\n"), "--multi"})) << run->err();
    ASSERT_EQ(0, client({"burn", folder("two", "two.txt", "2\n")})) << run->err();
    std::string image = daemon->path("multi.iso");
    ASSERT_EQ(0, daemon->runProgram("Pyxsim", {"image", "1", image}, "").status);
    std::string show = daemon->runProgram("Pyxsim", {"show"}, "").out;
    size_t at = show.find("session 2: blocks ");
    ASSERT_NE(std::string::npos, at) << show;
    EXPECT_EQ("/one.txt\n/two.txt\n", fileList(image, std::atol(show.c_str() + at + 18)));
}

TEST_F(ClientBurn, VerifyMismatchExitsOneWithTheServersMessage)
{
    start(1);
    ASSERT_EQ(0, daemon->runProgram("Pyxsim", {"fault", "1", "verify-mismatch"}, "").status);
    EXPECT_EQ(1, client({"burn", folder("bad", "x.txt", "x\n"), "--verify"}));
    EXPECT_EQ("Pyxclient: 1 verify errors\n", run->err());
}

TEST_F(ClientBurn, CtrlCWhileTheWriterWaitsForAMediumExits130AndFreesTheWriter)
{
    start(1, {}, "");
    run = std::make_unique<ClientRun>(
        std::vector<std::string>{"burn", folder("wait", "w.txt", "w\n")}, env);
    ASSERT_TRUE(run->waitForOutput("reserved: insert a blank CD-R\n")) << run->out() << run->err();
    run->signal(SIGINT);
    ASSERT_EQ(130, run->wait(60000)) << run->out() << run->err();
    // Exited by itself after the job's end, not killed by the signal.
    EXPECT_TRUE(contains(run->out(), "cancelling job 1 (Ctrl-C again leaves, the job goes on)\n"))
        << run->out();
    EXPECT_EQ("Pyxclient: cancelled while waiting for a medium; nothing was written\n", run->err());
    EXPECT_EQ(std::set<std::string>{}, descendants(daemon->pid())) << "a tool was left running";

    ASSERT_EQ(0, client({"status", "--json"})) << run->err();
    nlohmann::json status = nlohmann::json::parse(run->out(), nullptr, false);
    ASSERT_TRUE(status["writers"].is_array()) << run->out();
    ASSERT_EQ(2u, status["writers"].size()) << run->out(); // the reader and the CD writer
    for (const nlohmann::json& w : status["writers"])
        EXPECT_EQ("free", w["state"]) << w.dump();

    // The writer takes the next job: with a medium at hand it is written.
    ASSERT_EQ(0, daemon->runProgram("Pyxsim", {"autoload", "1", "CD-R"}, "").status);
    ASSERT_EQ(0, client({"burn", folder("next", "n.txt", "n\n")})) << run->err();
    EXPECT_TRUE(contains(run->out(), "done: 1 copy written in ")) << run->out();
}

TEST_F(ClientBurn, CtrlCWhileQueuedBehindAnotherJobExits130AndLeavesTheQueue)
{
    start(1, {{"ejectOnDone", "off"}}, "");
    ClientRun first({"burn", folder("first", "f.txt", "f\n")}, env);
    ASSERT_TRUE(first.waitForOutput("reserved: insert a blank CD-R\n"))
        << first.out() << first.err();
    ClientRun queued({"burn", folder("queued", "q.txt", "q\n")}, env);
    ASSERT_TRUE(queued.waitForOutput("waiting: 1 job ahead\n")) << queued.out() << queued.err();
    queued.signal(SIGINT);
    ASSERT_EQ(130, queued.wait(60000)) << queued.out() << queued.err();
    EXPECT_EQ("Pyxclient: cancelled while queued\n", queued.err());

    // The first job gets its medium and is written; the cancelled one never follows it.
    ASSERT_EQ(0, daemon->runProgram("Pyxsim", {"insert", "1", "CD-R"}, "").status);
    ASSERT_EQ(0, first.wait(120000)) << first.out() << first.err();
    ASSERT_EQ(0, client({"status", "--json"})) << run->err();
    nlohmann::json status = nlohmann::json::parse(run->out(), nullptr, false);
    ASSERT_TRUE(status["queues"].is_array()) << run->out();
    for (const nlohmann::json& q : status["queues"])
        EXPECT_EQ(0, q["length"]) << q.dump();
    for (const nlohmann::json& w : status["writers"])
        EXPECT_EQ("free", w["state"]) << w.dump();
    std::string image = daemon->path("first.iso");
    ASSERT_EQ(0, daemon->runProgram("Pyxsim", {"image", "1", image}, "").status);
    EXPECT_EQ("/f.txt\n", fileList(image));
    EXPECT_EQ(std::set<std::string>{}, descendants(daemon->pid())) << "a tool was left running";
}

// Ctrl-C while the disc is written or fixated: a daemon whose simulated drives take
// their time (a tenth of real time, no grace time), and a project of 12 MB written at
// the slowest speed, about 8 seconds, so that the cancel comes while it is written.
class ClientCancel : public ClientBurn {
protected:
    void SetUp() override
    {
        ClientBurn::SetUp();
        if (IsSkipped())
            return;
        start(1, {{"gracetime", "0"}}, "CD-R", "10");
        ::mkdir(local.path("slow").c_str(), 0755);
        local.write("slow/data.bin", std::string(12 * 1024 * 1024, 's'));
    }
    // Whether the client has printed a progress event of label beyond 0 %.
    bool progressed(const ClientRun& client, const std::string& label) const
    {
        std::istringstream lines(client.out());
        std::string line;
        while (std::getline(lines, line)) {
            nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
            if (event.is_object() && event.value("event", "") == "progress" &&
                event.value("label", "") == label && event.value("percent", 0.0) > 0)
                return true;
        }
        return false;
    }
    // The job's state as /status.json lists it.
    std::string jobState(int number)
    {
        if (client({"status", "--json"}) != 0)
            return "no status: " + run->err();
        nlohmann::json status = nlohmann::json::parse(run->out(), nullptr, false);
        for (const nlohmann::json& job : status.value("jobs", nlohmann::json::array()))
            if (job.value("number", 0) == number)
                return job.value("state", "");
        return "not listed";
    }
};

TEST_F(ClientCancel, CtrlCWhileWritingStopsAtOnceAndSaysTheDiscIsLost)
{
    ClientRun burn({"burn", local.path("slow"), "--speed", "1", "--json"}, env);
    ASSERT_TRUE(pollUntil([&] { return progressed(burn, "writing"); }, 120000))
        << burn.out() << burn.err();
    burn.signal(SIGINT);
    ASSERT_EQ(130, burn.wait(60000)) << burn.out() << burn.err();
    EXPECT_EQ("Pyxclient: cancelled: the disc in writer 2 is lost\n", burn.err());
    EXPECT_TRUE(contains(burn.out(), "\"kind\":\"cancel\",\"text\":\"cancelling job 1 "))
        << burn.out();
    EXPECT_FALSE(progressed(burn, "fixating")) << burn.out();
    EXPECT_EQ(std::set<std::string>{}, descendants(daemon->pid())) << "a tool was left running";
    EXPECT_EQ("cancelled", jobState(1));
}

TEST_F(ClientCancel, CtrlCWhileFixatingLetsTheDiscBeFinished)
{
    // The fastest speed for the write, the slowest fixation the simulator knows of it.
    ClientRun burn({"burn", folder("small", "s.txt", "small\n"), "--speed", "8"}, env);
    ASSERT_TRUE(burn.waitForOutput("fixating\n", 120000)) << burn.out() << burn.err();
    burn.signal(SIGINT);
    ASSERT_EQ(0, burn.wait(60000)) << burn.out() << burn.err();
    EXPECT_TRUE(contains(burn.out(), "the disc was being fixated and was finished\n"))
        << burn.out();
    std::string image = daemon->path("small.iso");
    ASSERT_EQ(0, daemon->runProgram("Pyxsim", {"image", "1", image, "--out", "1"}, "").status);
    EXPECT_EQ("/s.txt\n", fileList(image));
}

TEST_F(ClientCancel, ASecondCtrlCLeavesAndNamesTheJobThatGoesOn)
{
    ClientRun burn({"burn", folder("small", "s.txt", "small\n"), "--speed", "8"}, env);
    ASSERT_TRUE(burn.waitForOutput("fixating\n", 120000)) << burn.out() << burn.err();
    burn.signal(SIGINT);
    ASSERT_TRUE(burn.waitForOutput("cancelling job 1", 60000)) << burn.out() << burn.err();
    burn.signal(SIGINT);
    ASSERT_EQ(130, burn.wait(60000)) << burn.out() << burn.err();
    EXPECT_EQ("Pyxclient: left without waiting: job 1 goes on on the server while fixating "
              "(Pyxclient cancel 1 ends it)\n",
        burn.err());
    // The job is reached again by its number and ends with its disc finished.
    ASSERT_EQ(0, client({"follow", "1"})) << run->out() << run->err();
    EXPECT_EQ("done", jobState(1));
}

} // namespace

TEST_F(ClientBurn, BlankShowsBlankingNotWriting)
{
    start(1, {}, "CD-RW");
    ASSERT_EQ(0, client({"blank", "--json"})) << run->err();
    std::istringstream lines(run->out());
    std::string line;
    std::vector<std::string> labels, steps;
    while (std::getline(lines, line)) {
        nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(event.is_discarded()) << line;
        if (event["event"] == "progress")
            labels.push_back(event["label"].get<std::string>());
        if (event["event"] == "step")
            steps.push_back(event.value("text", ""));
    }
    ASSERT_FALSE(labels.empty()) << run->out();
    for (const std::string& label : labels)
        EXPECT_EQ("blanking", label) << run->out();
    EXPECT_TRUE(std::find(steps.begin(), steps.end(),
                    "writer 2 (PYXSIM CD-RW 52x SIM 1.00) "
                    "reserved: insert the CD-RW to blank") != steps.end())
        << run->out();
}
