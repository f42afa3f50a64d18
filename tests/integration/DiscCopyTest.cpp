// "burnCopy" against the running daemon in simulation mode: the master in the reader,
// copies onto the writer, checked from outside (the copied discs, the replies, the
// usage records).
#include "DaemonHarness.h"
#include "support/PollUntil.h"
#include "WebClient.h"
#include "support/TextLines.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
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
    // A daemon with the drives and items given and the master in drive 0. With
    // autoloadTarget the target's autoloader feeds the blanks (no wait for the user).
    void start(const std::vector<std::string>& drives,
        const std::map<std::string, std::string>& items, const char* speedup = "0",
        bool autoloadTarget = false)
    {
        if (std::system("command -v mkisofs >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs mkisofs (genisoimage)";
        daemon_.reset();
        DaemonHarness::Options o;
        o.drives = drives;
        o.items = items;
        o.items.emplace("waitForCD", "1");
        o.autoloadMedium = "";
        o.env["PYXSIM_SPEEDUP"] = speedup;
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
        autoloadTarget_ = autoloadTarget;
        if (autoloadTarget) {
            ASSERT_EQ(0,
                daemon_->runProgram("Pyxsim", {"autoload", std::to_string(target_), "CD-R"}, "")
                    .status);
        }
    }
    // Sends burnCopy with the option lines and plays the user: the master goes back in
    // when asked for, a blank CD-R into the target at each reservation (unless its
    // autoloader feeds it). The final reply;
    // "<left>" when the client left at the first line that begins with leaveAt.
    std::string copyCommand(const std::vector<std::string>& options,
        std::vector<std::string>* lines, const std::string& leaveAt = "")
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
            else if (line == "HINT writer reserved" && !autoloadTarget_)
                daemon_->runProgram("Pyxsim", {"insert", std::to_string(target_), "CD-R"}, "");
            else if (line.compare(0, 3, "OK ") == 0 || line.compare(0, 4, "ERR ") == 0)
                return line;
            if (!leaveAt.empty() && line.compare(0, leaveAt.size(), leaveAt) == 0) {
                client.close();
                return "<left>";
            }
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

    // The usage records of copies, each the status word after " C ".
    std::vector<std::string> copyRecords()
    {
        std::vector<std::string> out;
        for (const std::string& line :
            splitLines(DaemonHarness::readFile(daemon_->path("log/sessions"))))
            if (line.find(" C ") != std::string::npos)
                out.push_back(line.substr(line.rfind(" C ") + 3));
        return out;
    }
    // The tray column of drive n in "Pyxsim show".
    std::string tray(int n)
    {
        std::string show = daemon_->runProgram("Pyxsim", {"show"}, "").out;
        size_t at = show.find("\n" + std::to_string(n) + " ");
        std::string line =
            at == std::string::npos ? "" : show.substr(at + 1, show.find('\n', at + 1) - at - 1);
        return line.find(" open ") != std::string::npos  ? "open"
            : line.find(" closed ") != std::string::npos ? "closed"
                                                         : show;
    }

    // The simulator's tool runs (its argv log), each the tab-joined arguments.
    std::vector<std::string> toolLines()
    {
        return splitLines(DaemonHarness::readFile(daemon_->path("sim/argv.log")));
    }
    // The runs whose tab-joined line, tab-framed, holds text.
    int toolRuns(const std::string& word)
    {
        int n = 0;
        for (const std::string& line : toolLines())
            n += ("\t" + line + "\t").find(word) != std::string::npos;
        return n;
    }
    // The inquiries of the reader (drive 0).
    int readerLooks()
    {
        int n = 0;
        for (const std::string& line : toolLines())
            n += (line + "\t").find("\tdev=0,0,0\t-inq\t") != std::string::npos;
        return n;
    }

    std::unique_ptr<DaemonHarness> daemon_;
    std::string master_;
    int target_ = 1;
    bool autoloadTarget_ = false;
};

TEST_F(DiscCopy, CdrecordAndCdrdaoCopiesAreTheMasterVerified)
{
    // The copy goes to drive 1 in each: a DVD writer writes CD-R as well, and a free
    // writer of a lower number comes first.
    struct Case {
        const char* cdrdao;
        std::vector<std::string> drives;
    } cases[] = {
        {"off", {"reader", "cd-writer"}},
        {"on", {"reader", "cd-writer"}},
        {"off", {"reader", "dvd-writer"}},
        {"off", {"reader", "cd-writer", "dvd-writer"}},
    };
    for (const Case& c : cases) {
        const char* tool = c.cdrdao;
        SCOPED_TRACE(std::string("cdrdao ") + tool + ", " + c.drives.back());
        start(c.drives, {{"cdrdao", tool}}, "0", true);
        std::vector<std::string> lines;
        EXPECT_EQ("OK cdrecord success", copyCommand({"setMedium CD-R", "setVerify"}, &lines));
        EXPECT_EQ(1, count(lines, "HINT verifying"));
        EXPECT_TRUE(copyIsMaster());
        EXPECT_EQ(std::vector<std::string>{"OK"}, copyRecords());
        EXPECT_EQ("", busyWriters(daemon_->port()));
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

// A master whose tray opens half-way through the copy: the job fails with the copying
// tool's word and the number of the reader that is not ready, records the copy, and
// leaves both drives free with their trays open. (A blank in the reader is no master:
// the job waits for one.)
TEST_F(DiscCopy, UnreadableOrEjectedMasterFailsTheCopyAndFreesBothDrives)
{
    struct Case {
        const char* what;
        std::vector<std::string> master; // the Pyxsim command that spoils the master
        const char* cdrdao;
        const char* reply;
    } cases[] = {
        {"ejected half-way", {"fault", "0", "eject-mid-read"}, "off",
            "ERR unknown cdrecord error (drive No. 1 (PYXSIM CD-ROM 48x SIM 1.00) is not ready)"},
        {"ejected half-way", {"fault", "0", "eject-mid-read"}, "on",
            "ERR Cannot read source disk. (drive No. 1 (PYXSIM CD-ROM 48x SIM 1.00) is not ready)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", cdrdao " + c.cdrdao);
        start({"reader", "cd-writer"}, {{"cdrdao", c.cdrdao}}, "0", true);
        ASSERT_EQ(0, daemon_->runProgram("Pyxsim", c.master, "").status);
        std::vector<std::string> lines;
        EXPECT_EQ(c.reply, copyCommand({"setMedium CD-R", "setVerify"}, &lines));
        EXPECT_EQ(0, count(lines, "HINT verifying"));
        std::string status = std::string(c.reply).substr(4);
        for (char& ch : status)
            if (ch == ' ')
                ch = '_';
        EXPECT_EQ(std::vector<std::string>{status}, copyRecords());
        EXPECT_EQ("", busyWriters(daemon_->port()));
        EXPECT_EQ("open", tray(0));
        EXPECT_EQ("open", tray(1)) << "the target is ejected";
        // With the master back, the next copy gets both drives.
        ASSERT_EQ(0,
            daemon_->runProgram("Pyxsim", {"insert", "0", "CD-ROM", "--image", master_}, "")
                .status);
        lines.clear();
        EXPECT_EQ("OK cdrecord success", copyCommand({"setMedium CD-R"}, &lines));
        EXPECT_TRUE(copyIsMaster());
    }
}

// The target's autoloader has a blank at once, but the copy waits for the master: the
// reader is looked at until it holds a disc that is no blank, and the copy is then the
// master.
TEST_F(DiscCopy, AnAutoloadedTargetWaitsForTheMasterInTheReader)
{
    struct Case {
        const char* cdrdao;
        bool blankFirst; // the user puts a blank in the reader before the master
    } cases[] = {{"on", false}, {"off", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("cdrdao ") + c.cdrdao + (c.blankFirst ? ", a blank first" : ""));
        start({"reader", "cd-writer"}, {{"cdrdao", c.cdrdao}}, "0", true);
        TestClient client(daemon_->port());
        std::vector<std::string> greeting;
        ASSERT_TRUE(client.openProtocol(greeting));
        EXPECT_EQ("OK ", client.ask("setProtocol 3"));
        EXPECT_EQ("OK ", client.ask("setMedium CD-R"));
        ASSERT_TRUE(client.sendLine("burnCopy"));
        std::string line;
        while (client.readLine(line, 30000) &&
            line.compare(0, 37, "INFO Please insert the master CD into") != 0) {
            ASSERT_NE(0, line.compare(0, 4, "ERR ")) << line;
        }
        if (c.blankFirst) {
            ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"insert", "0", "CD-R"}, "").status);
        }
        // Two looks at the reader after that: the job waits for it, not for the blank.
        int looks = readerLooks();
        ASSERT_TRUE(pollUntil([&] { return readerLooks() >= looks + 2; }, 60000))
            << daemon_->output();
        EXPECT_EQ(c.blankFirst ? "closed" : "open", tray(0));
        EXPECT_EQ(0, toolRuns("\tcopy\t") + toolRuns("\t-isosize\t")) << "nothing copied yet";

        std::vector<std::string> master = {"load", "0"};
        if (c.blankFirst)
            master = {"insert", "0", "CD-ROM", "--image", master_};
        ASSERT_EQ(0, daemon_->runProgram("Pyxsim", master, "").status);
        std::vector<std::string> lines;
        ASSERT_TRUE(client.readReply(lines, 60000));
        EXPECT_EQ("OK cdrecord success", lines.back()) << ::testing::PrintToString(lines);
        EXPECT_EQ(1, count(lines, "HINT master CD detected"));
        EXPECT_TRUE(copyIsMaster());
        EXPECT_EQ(std::vector<std::string>{"OK"}, copyRecords());
    }
}

// A master that never comes ends the copy with the reservation, naming the reader;
// nothing is written.
TEST_F(DiscCopy, AMasterThatNeverComesNamesTheReader)
{
    start({"reader", "cd-writer"}, {{"cdrdao", "on"}, {"waitForCD", "0"}}, "0", true);
    TestClient client(daemon_->port());
    std::vector<std::string> greeting;
    ASSERT_TRUE(client.openProtocol(greeting));
    EXPECT_EQ("OK ", client.ask("setProtocol 3"));
    EXPECT_EQ("OK ", client.ask("setMedium CD-R"));
    std::vector<std::string> lines;
    EXPECT_EQ("ERR no master CD in drive No. 1 (PYXSIM CD-ROM 48x SIM 1.00)",
        client.ask("burnCopy", &lines, 60000));
    EXPECT_EQ(0, toolRuns("\tcopy\t"));
    EXPECT_EQ(std::vector<std::string>{}, copyRecords());
    EXPECT_EQ("", busyWriters(daemon_->port()));
}

// A client that leaves while its copy is written: the copy is made and recorded, and the
// next copy gets both drives.
TEST_F(DiscCopy, ClientThatLeavesDuringTheCopyLeavesBothDrivesFree)
{
    for (const char* tool : {"off", "on"}) {
        SCOPED_TRACE(std::string("cdrdao ") + tool);
        // Paced, so that the client leaves while the master is copied (or fixated).
        start({"reader", "cd-writer"}, {{"cdrdao", tool}}, "25", true);
        std::vector<std::string> lines;
        EXPECT_EQ("<left>", copyCommand({"setMedium CD-R"}, &lines, "HINT Track 01:"));
        lines.clear();
        EXPECT_EQ("OK cdrecord success", copyCommand({"setMedium CD-R"}, &lines));
        EXPECT_TRUE(copyIsMaster());
        EXPECT_EQ((std::vector<std::string>{"OK", "OK"}), copyRecords());
        EXPECT_EQ("", busyWriters(daemon_->port()));
    }
}

// An audio CD copied with cdrdao is written but not compared with its master.
TEST_F(DiscCopy, AudioCdCopiedWithCdrdaoIsNotVerified)
{
    start({"cd-writer", "cd-writer"}, {{"cdrdao", "on"}}, "0", true);
    // The master: an audio CD written in the first drive.
    std::string wav = daemon_->path("tone.wav");
    DaemonHarness::writeFile(wav, audio::toneWAV(44100, 2, 2.0));
    ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"insert", "0", "CD-R"}, "").status);
    DaemonHarness::Result master =
        daemon_->runProgram("cdrecord-dummy", {"dev=0,0,0", "-audio", wav}, "");
    ASSERT_EQ(0, master.status) << master.err;
    std::vector<std::string> lines;
    EXPECT_EQ("OK cdrecord success", copyCommand({"setMedium CD-R", "setVerify"}, &lines));
    EXPECT_EQ(0, count(lines, "HINT verifying")) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::vector<std::string>{"OK"}, copyRecords());
    ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"image", "0", daemon_->path("m.iso")}, "").status);
    ASSERT_EQ(0, daemon_->runProgram("Pyxsim", {"image", "1", daemon_->path("c.iso")}, "").status);
    std::string copied = DaemonHarness::readFile(daemon_->path("c-01.wav"));
    EXPECT_LT(300000u, copied.size());
    EXPECT_EQ(DaemonHarness::readFile(daemon_->path("m-01.wav")), copied);
    EXPECT_EQ("", busyWriters(daemon_->port()));
}

} // namespace
