// "burnCopy" against the running daemon in simulation mode: the master in the reader,
// copies onto the writer, checked from outside (the copied discs, the replies, the
// usage records).
#include "DaemonHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

int count(const std::vector<std::string>& lines, const std::string& prefix)
{
    int n = 0;
    for (const std::string& l : lines)
        n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
}

class DiscCopy : public ::testing::Test {
protected:
    void start(
        const std::vector<std::string>& drives, const std::map<std::string, std::string>& items)
    {
        if (std::system("command -v mkisofs >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs mkisofs (genisoimage)";
        DaemonHarness::Options o;
        o.drives = drives;
        o.items = items;
        o.items["waitForCD"] = "1";
        o.autoloadMedium = "";
        o.env["PYXSIM_SPEEDUP"] = "0";
        daemon_.reset(new DaemonHarness(o));
        ASSERT_TRUE(daemon_->start()) << daemon_->errorOutput();
        master_ = daemon_->path("master.iso");
        std::string data = daemon_->path("master");
        std::string make = "mkdir -p '" + data + "' && head -c 300000 /dev/urandom > '" + data +
            "/a.bin' && mkisofs -quiet -R '" + data + "' > '" + master_ + "'";
        ASSERT_EQ(0, std::system(make.c_str()));
        ASSERT_EQ(0,
            daemon_->runProgram("Pyxsim", {"insert", "0", "CD-ROM", "--image", master_}, "")
                .status);
    }
    std::string copyCommand(
        const std::vector<std::string>& options, std::vector<std::string>* lines)
    {
        TestClient client(daemon_->port());
        std::vector<std::string> greeting;
        EXPECT_TRUE(client.openProtocol(greeting));
        EXPECT_EQ("OK ", client.ask("setProtocol 3"));
        for (const std::string& option : options)
            EXPECT_EQ("OK ", client.ask(option)) << option;
        // The job opens the source's tray and asks for the master: it goes back in;
        // each reservation of the target gets a blank CD-R.
        EXPECT_TRUE(client.sendLine("burnCopy"));
        for (std::string line; client.readLine(line, 120000);) {
            lines->push_back(line);
            if (line.compare(0, 39, "INFO Please insert the master CD into t") == 0)
                daemon_->runProgram("Pyxsim", {"load", "0"}, "");
            else if (line == "HINT writer reserved")
                daemon_->runProgram("Pyxsim", {"insert", std::to_string(target_), "CD-R"}, "");
            else if (line.compare(0, 3, "OK ") == 0 || line.compare(0, 4, "ERR ") == 0)
                return line;
        }
        return "<no reply>";
    }
    // The disc in the target (the last copy; a new blank replaces the one before) is
    // the master.
    bool copyIsMaster()
    {
        std::string file = daemon_->path("copy.iso");
        if (daemon_->runProgram("Pyxsim", {"image", "1", file}, "").status != 0)
            return false;
        return std::system(("cmp -s '" + file + "' '" + master_ + "'").c_str()) == 0;
    }

    std::unique_ptr<DaemonHarness> daemon_;
    std::string master_;
    int target_ = 1;
};

TEST_F(DiscCopy, CdrecordAndCdrdaoCopiesAreTheMasterVerified)
{
    for (const char* tool : {"off", "on"}) {
        SCOPED_TRACE(std::string("cdrdao ") + tool);
        start({"reader", "cd-writer"}, {{"cdrdao", tool}});
        std::vector<std::string> lines;
        EXPECT_EQ("OK cdrecord success", copyCommand({"setMedium CD-R", "setVerify"}, &lines));
        EXPECT_EQ(1, count(lines, "HINT verifying"));
        EXPECT_TRUE(copyIsMaster());
    }
}

TEST_F(DiscCopy, ThreeCopiesAskForThreeTargetsWithTheMasterLeftIn)
{
    start({"reader", "cd-writer"}, {});
    std::vector<std::string> lines;
    ASSERT_EQ(
        "OK cdrecord success", copyCommand({"setMedium CD-R", "setCopies 3", "setVerify"}, &lines));
    EXPECT_EQ(1, count(lines, "INFO Please insert the master CD into the drive No. 1 ("));
    EXPECT_EQ(3, count(lines, "HINT writer reserved"));
    EXPECT_EQ(3, count(lines, "HINT verifying"));
    EXPECT_TRUE(copyIsMaster());
    std::string sessions = DaemonHarness::readFile(daemon_->path("log/sessions"));
    size_t records = 0;
    for (size_t at = sessions.find(" C OK"); at != std::string::npos;
         at = sessions.find(" C OK", at + 1))
        records++;
    EXPECT_EQ(3u, records) << sessions;
}

TEST_F(DiscCopy, OneDriveForBothEndsFailsAtOnce)
{
    start({"dvd-writer"}, {});
    std::vector<std::string> lines;
    EXPECT_EQ("ERR burnCopy needs two drives", copyCommand({"setMedium CD-R"}, &lines));
}

} // namespace
