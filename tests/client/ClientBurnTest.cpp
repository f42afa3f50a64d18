// Pyxclient writing discs end to end against the daemon in simulation mode: two
// verified copies on two writers, an audio CD of three tracks, a second session added
// to a disc left open, and a verify that fails.
#include "ClientRun.h"
#include "DaemonHarness.h"
#include "support/TempDir.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string shell(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

class ClientBurn : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (system("command -v isoinfo > /dev/null") != 0)
            GTEST_SKIP() << "needs isoinfo (genisoimage)";
    }
    // A daemon with a reader and writers CD writers fed with CD-R by their autoloaders.
    void start(int writers, const std::map<std::string, std::string>& items = {})
    {
        DaemonHarness::Options o;
        o.drives = {"reader"};
        for (int i = 0; i < writers; i++)
            o.drives.push_back("cd-writer");
        o.autoloadMedium = "CD-R";
        o.items = items;
        o.env["PYXSIM_SPEEDUP"] = "0";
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
    EXPECT_TRUE(contains(run->out(), "verifying\n")) << run->out();
    EXPECT_TRUE(contains(run->out(), "done: 2 copies written and verified in ")) << run->out();
    std::vector<std::string> discs = writtenDiscs(2);
    ASSERT_EQ(2u, discs.size()) << daemon->output();
    for (const std::string& disc : discs)
        EXPECT_EQ("/a.txt\n/sub dir\n/sub dir/b.txt\n", fileList(disc)) << disc;
    EXPECT_TRUE(contains(shell("isoinfo -d -i '" + discs[0] + "'"), "Volume id: Holiday\n"));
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
    // Without Joliet names: a second session over Joliet names fails in the sanitizer
    // build ("can't make CD-image"), which is the daemon's side, not the client's.
    ASSERT_EQ(0, client({"burn", folder("one", "one.txt", "1\n"), "--multi", "--no-joliet"}))
        << run->err();
    ASSERT_EQ(0, client({"burn", folder("two", "two.txt", "2\n"), "--no-joliet"})) << run->err();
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

} // namespace
