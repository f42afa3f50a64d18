// The drive probes against the drive simulator's cdrecord, and against canned output
// where the simulator cannot say it (wodim's warning lines, odd answers).
#include "drives/DriveProbes.h"

#include "DriveSandbox.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Runs DriveProbes on drive 0 and checks three traces: the cdrecord argument lines noted by the
// sandbox, the hints and tool log runs collected by this reporter, and the WriterStatus slot the
// probes fill in. Tests first set up the virtual drive through box.room, or replace cdrecord's
// output through box.fakeCdrecord, which then answers every later run in that test. Waiting costs
// no real time, because the sandbox's clock only adds up the seconds slept.
class RecordingReporter : public DriveReporter {
public:
    void hint(const char* text) override { hints.push_back(text); }
    String* nextToolLogFile() override
    {
        // Incremented before use, so the first log file gets run number 1.
        runs++;
        return DriveProbes::toolLogFileName(String(dir.c_str()), String("alice"), 0, runs);
    }
    std::vector<std::string> hints;
    std::string dir;
    int runs = 0;
};

class DriveProbesTest : public ::testing::Test {
protected:
    DriveProbesTest()
    {
        box.writers(2);
        reporter.dir = box.path("log");
    }
    // Declaration order matters: the box must have loaded the configuration before probes is
    // built, and it is destroyed last.
    DriveSandbox box;
    RecordingReporter reporter;
    DriveProbes probes{reporter, 0};
};

TEST_F(DriveProbesTest, AnEmptyClosedTrayIsAskedTwiceAndOpened)
{
    box.room("add cd-writer");
    // Reading the calls also deletes them, so this drops what was recorded so far and the next
    // check sees the probe's runs alone.
    box.calls();
    EXPECT_TRUE(probes.noDisc(true));
    EXPECT_EQ((std::vector<std::string>{"-inq -V", "-inq -V", "-inq -V", "-eject"}), box.calls())
        << "two looks, then eject's inquiry and the eject";
    EXPECT_EQ(DriveProbes::TrayClosingSeconds, box.clock.slept()) << "one wait for a closing tray";
    EXPECT_NE(std::string::npos, box.driveLine(0).find(" open ")) << box.driveLine(0);

    // An open empty tray: the inquiry alone, the tray stays open.
    probes.eject();
    EXPECT_EQ((std::vector<std::string>{"-inq -V"}), box.calls());
    // noDisc without ejectIfEmpty leaves the tray as it is; load closes it.
    EXPECT_TRUE(probes.noDisc(false));
    probes.load();
    EXPECT_NE(std::string::npos, box.driveLine(0).find(" closed ")) << box.driveLine(0);
}

TEST_F(DriveProbesTest, ADiscIsSeenAtOnceAndADriveBecomingReadyIsAskedAgain)
{
    box.room("add cd-writer; insert 0 CD-R");
    box.calls();
    EXPECT_FALSE(probes.noDisc(true));
    EXPECT_EQ(1u, box.calls().size());
    box.room("fault 0 becoming-ready");
    EXPECT_FALSE(probes.noDisc(true));
    EXPECT_EQ(4u, box.calls().size()) << "three answers 'becoming ready', then ready";
    // The clock's total since the sandbox was built; it equals three waits only because the first
    // noDisc found its disc without sleeping.
    EXPECT_EQ(3 * DriveProbes::BecomingReadySeconds, box.clock.slept());

    // A drive that never gets ready is asked NoDiscAttempts times, then given up.
    box.fakeCdrecord(
        "Executing 'test unit ready' command on Bus 0 Target 0, Lun 0 timeout 40s\n"
        "CDB:  00 00 00 00 00 00\n"
        "status: 0x2 (CHECK CONDITION)\n"
        "Sense Key: 0x2 Not Ready, Segment 0\n"
        "Sense Code: 0x04 Qual 0x01 (logical unit is in process of becoming ready) Fru 0x0\n"
        "cmd finished after 0.001s timeout 40s\n");
    box.calls();
    // The earlier waits are still in the total, so the give-up case is measured as a difference.
    int before = box.clock.slept();
    EXPECT_TRUE(probes.noDisc(true));
    EXPECT_EQ((size_t)DriveProbes::NoDiscAttempts, box.calls().size());
    EXPECT_EQ(DriveProbes::NoDiscAttempts * DriveProbes::BecomingReadySeconds,
        box.clock.slept() - before);
}

TEST_F(DriveProbesTest, TheTableOfContentsSaysBlankAndBurnFree)
{
    box.room("add cd-writer; insert 0 CD-R");
    WriterStatus& slot = WriterStatus::slot(0);
    // Both fields start with values the probe must change, so a readTOC that wrote nothing would
    // fail the checks.
    slot.burnFree = 0;
    slot.disc.isBlank = -1;
    probes.readTOC();
    EXPECT_EQ(1, slot.disc.isBlank);
    EXPECT_EQ(1, slot.burnFree) << "the simulator's drive names BURNFREE";
    EXPECT_EQ(1, reporter.runs) << "a run with a tool log file";

    // The opposite answer: the driver flags lack BURNFREE and a track is listed, so both fields
    // must go from 1 to 0.
    box.fakeCdrecord("Driver flags   : MMC-3 SWABAUDIO\ntrack:   1 lba:         0 (        0) "
                     "00:02:00 adr: 1 control: 4 mode: 1\n"
                     "track:lout lba:    11575 (    46300) 02:36:25 adr: 1 control: 4 mode: -1\n");
    probes.readTOC();
    EXPECT_EQ(0, slot.disc.isBlank);
    EXPECT_EQ(0, slot.burnFree);
    // The base medium check refuses a medium that is not blank only when asked to.
    EXPECT_TRUE(probes.isMediumOK(false));
    // Only the hint of the refusing call should be compared below.
    reporter.hints.clear();
    EXPECT_FALSE(probes.isMediumOK(true));
    EXPECT_EQ((std::vector<std::string>{"not empty -> eject"}), reporter.hints);
}

TEST_F(DriveProbesTest, TheMultiSessionInfoOfADiscWithOneSession)
{
    mkdir(box.path("tree").c_str(), 0755);
    box.write("tree/a.txt", "hello\n");
    // Builds a real one-session image for the simulator to insert; the fatal assertion ends the
    // test here if mkisofs is missing or fails.
    ASSERT_EQ(0,
        std::system(
            ("mkisofs -quiet -o " + box.path("one.iso") + " " + box.path("tree") + " 2>/dev/null")
                .c_str()))
        << "needs mkisofs";
    box.room("add cd-writer; insert 0 CD-R --image " + box.path("one.iso"));
    probes.readMultiSessionInfo();
    const DiscInfo& disc = WriterStatus::slot(0).disc;
    EXPECT_EQ(0, disc.lastSessionStart);
    EXPECT_GT(disc.nextWritable, 0);
    // The hint carries twice the sector number cdrecord gave: 11702 would be announced as 23404.
    EXPECT_EQ((std::vector<std::string>{"msinfo 0 " + std::to_string(disc.nextWritable * 2)}),
        reporter.hints);
}

TEST_F(DriveProbesTest, TheMultiSessionAnswerIsTheFirstLineWithTwoNumbers)
{
    const std::string warnings =
        "WARNING: the deprecated pseudo SCSI syntax found as device specification.\n"
        "Support for that may cease in the future versions of wodim. For now,\n"
        "the device will be mapped to a block device file where possible.\n"
        "Run \"wodim --devices\" for details.\n";
    // Each output is parsed line by line until one consists of exactly two int-sized numbers, and
    // both are doubled in the hint: 11702,23404 gives 23404 46808. Without such a line the result
    // is 0 0, not an error. A matching line whose second number is smaller throws, as 500,100
    // does, but not when 0,100 came before it, since reading stops at the first match.
    struct Case {
        const char* name;
        std::string output;
        const char* hint; // "" when it throws
        const char* message; // of the throw
    } cases[] = {
        {"the answer alone", "0,11702\n", "msinfo 0 23404", ""},
        {"warnings before the answer", warnings + "11702,23404\n", "msinfo 23404 46808", ""},
        {"no answer", warnings, "msinfo 0 0", ""},
        {"nothing at all", "", "msinfo 0 0", ""},
        {"not two numbers", "12,abc\n12\n", "msinfo 0 0", ""},
        {"more after the numbers", "1,2,3\n", "msinfo 0 0", ""},
        {"numbers beyond int", "99999999999,1\n", "msinfo 0 0", ""},
        {"the second before the first", "500,100\n", "", "invalid session offset"},
        {"only the first such line counts", "0,100\n500,100\n", "msinfo 0 200", ""},
    };
    box.room("add cd-writer");
    for (const Case& c : cases) {
        box.fakeCdrecord(c.output);
        reporter.hints.clear();
        // Rows that must not throw have an empty message, which is what thrown has to return for
        // them.
        EXPECT_EQ(c.message, thrown([&] { probes.readMultiSessionInfo(); })) << c.name;
        // A throwing row has no hint to compare.
        if (*c.hint) {
            EXPECT_EQ((std::vector<std::string>{c.hint}), reporter.hints) << c.name;
        }
    }
}

TEST(DriveProbesNames, TheToolLogFileNamesTheUserTheStartAndTheRun)
{
    // The file name holds local time, so the zone is pinned: 1078841105 is 2004-03-09 14:05:05 in
    // UTC. The run number is padded to three digits, 7 becoming 007. The C library takes up the
    // changed TZ at tzset.
    setenv("TZ", "UTC", 1);
    tzset();
    std::unique_ptr<String> name(
        DriveProbes::toolLogFileName(String("/var/log/Pyx"), String("bob"), 1078841105, 7));
    EXPECT_STREQ("/var/log/Pyx/bob/20040309140505.007", name->cText());
    unsetenv("TZ");
    tzset();
}

} // namespace
