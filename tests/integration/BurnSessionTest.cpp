// Writing projects against the running daemon in simulation mode: the replies and hints
// a client sees, and the discs that come out of the virtual writers, read back from
// outside with isoinfo.
#include "DaemonHarness.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

bool haveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The output of a shell command line (standard error merged).
std::string shell(const std::string& command)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

class BurnSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTool("mkisofs") || !haveTool("isoinfo"))
            GTEST_SKIP() << "needs mkisofs and isoinfo (genisoimage)";
    }

    // A daemon with a reader and two CD writers whose autoloaders feed CD-Rs; items
    // added to its configuration.
    void startDaemon(const std::map<std::string, std::string>& items = {}, const std::string& medium = "CD-R")
    {
        DaemonHarness::Options o;
        o.drives = {"reader", "cd-writer", "cd-writer"};
        o.autoloadMedium = medium;
        o.items = items;
        o.env["PYXSIM_SPEEDUP"] = "0";
        daemon_.reset(new DaemonHarness(o));
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
    }

    // A client with protocol level 3 and an open project.
    std::unique_ptr<TestClient> openProject(const std::string& name)
    {
        std::unique_ptr<TestClient> client(new TestClient(daemon_->port()));
        std::vector<std::string> greeting;
        EXPECT_TRUE(client->openProtocol(greeting));
        EXPECT_EQ("OK ", client->ask("setProtocol 3"));
        EXPECT_EQ("OK ", client->ask("newSession " + name));
        return client;
    }

    void putFile(TestClient& client, const std::string& name, const std::string& bytes)
    {
        EXPECT_EQ("OK file stored",
                  client.ask("putFile " + name + " " + std::to_string(bytes.size()) + " 644 1000000000", nullptr,
                             20000, bytes));
    }

    // The disc the autoloader of drive took out as number k, as an image file.
    std::string discImage(int drive, int k)
    {
        std::string file = daemon_->path("disc" + std::to_string(drive) + "-" + std::to_string(k) + ".iso");
        DaemonHarness::Result r =
            daemon_->runProgram("Pyxsim", {"image", std::to_string(drive), file, "--out", std::to_string(k)}, "");
        return r.status == 0 ? file : std::string();
    }

    // The written discs on the output stacks of all writers.
    std::vector<std::string> writtenDiscs()
    {
        std::vector<std::string> discs;
        for (int drive = 1; drive <= 2; drive++)
            for (int k = 1;; k++) {
                std::string file = discImage(drive, k);
                if (file.empty())
                    break;
                discs.push_back(file);
            }
        return discs;
    }

    static std::string fileList(const std::string& image)
    {
        return shell("isoinfo -f -R -i '" + image + "' | sort");
    }
    static std::string volumeID(const std::string& image)
    {
        std::string d = shell("isoinfo -d -i '" + image + "'");
        size_t at = d.find("Volume id: ");
        return at == std::string::npos ? std::string() : d.substr(at + 11, d.find('\n', at) - at - 11);
    }
    static std::string fileContent(const std::string& image, const std::string& path)
    {
        return shell("isoinfo -R -i '" + image + "' -x '" + path + "'");
    }

    // The HINT texts among lines, in their order.
    static std::vector<std::string> hints(const std::vector<std::string>& lines)
    {
        std::vector<std::string> out;
        for (const std::string& line : lines)
            if (line.compare(0, 5, "HINT ") == 0)
                out.push_back(line.substr(5));
        return out;
    }
    // True when the words appear in hints in this order (other hints between them).
    static bool inOrder(const std::vector<std::string>& hints, const std::vector<std::string>& words)
    {
        size_t at = 0;
        for (const std::string& word : words) {
            while (at < hints.size() && hints[at].compare(0, word.size(), word) != 0)
                at++;
            if (at == hints.size())
                return false;
            at++;
        }
        return true;
    }

    std::unique_ptr<DaemonHarness> daemon_;
};

TEST_F(BurnSession, DataProjectGivesADiscWithItsFilesInTheHintOrder)
{
    for (const char* mode : {"on", "off"}) {
        SCOPED_TRACE(std::string("imageOnTheFly ") + mode);
        startDaemon({{"imageOnTheFly", mode}});
        std::unique_ptr<TestClient> client = openProject("first");
        putFile(*client, "a.txt", "hello\n");
        putFile(*client, "sub/b.txt", std::string(100000, 'b'));
        for (const char* option : {"setVolumeID MYDISC", "setVerify", "setRockRidge", "setCloseCD"})
            EXPECT_EQ("OK ", client->ask(option)) << option;
        std::vector<std::string> lines;
        EXPECT_EQ("OK cdrecord success", client->ask("burnSession", &lines, 120000));
        std::vector<std::string> h = hints(lines);
        EXPECT_TRUE(inOrder(h, {"writer reserved", "CD detected", "making image", "image ready", "cdrecord started",
                                "Track 01: ", "fixating", "CD was closed", "verifying"}))
            << ::testing::PrintToString(h);
        std::vector<std::string> discs = writtenDiscs();
        ASSERT_EQ(1u, discs.size()) << daemon_->output();
        EXPECT_EQ("MYDISC", volumeID(discs[0]));
        EXPECT_EQ("/a.txt\n/sub\n/sub/b.txt\n", fileList(discs[0]));
        EXPECT_EQ("hello\n", fileContent(discs[0], "/a.txt"));
        daemon_.reset();
    }
}

}  // namespace
