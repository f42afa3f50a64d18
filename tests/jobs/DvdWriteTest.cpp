// The DVD runs against the drive simulator's growisofs, dvd+rw-format and
// dvd+rw-mediainfo, run as the server runs the real tools; the argument rules as tables.
#include "jobs/DvdWrite.h"

#include "JobSimulatorTest.h"
#include "queues/WriterStatus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Drives the DVD functions against one simulated writer. mediainfo() fills the slot with what the
// drive reports, the tests decide from that whether to append, and dataPlan() turns the decision
// into a growisofs run.
class DvdWriteTest : public JobSimulatorTest {
protected:
    void prepare() override
    {
        mkdir(dir_.path("more").c_str(), 0700);
        dir_.write("data/a.txt", "first session\n");
        dir_.write("more/b.txt", "second session\n");
        sim("add dvd-writer");
        slot_ = &WriterStatus::slot(0);
        slot_->resetDisc();
        drive_.reset(new DvdDrive{slot_, String("/dev/sr0"), String(""), &settings_, nullptr});
    }
    // The String is the caller's to free, so it is held by a unique_ptr and its text copied out
    // before that goes. A type must already be set, since the result is dereferenced unchecked.
    std::string mediumType() const
    {
        std::unique_ptr<String> type(slot_->mediumType());
        return type->cText();
    }
    // The arguments name the folder as "." and workingDir makes that the wanted one, so both
    // sessions share the same list. The preparer text holds spaces and a comma but must travel as
    // a single argument.
    GrowisofsPlan dataPlan(const char* folder, bool append)
    {
        GrowisofsPlan plan;
        plan.append = append;
        plan.mkisofsArgs = {"-R", "-J", "-quiet", "-p", "Key: abc, Pyxserver", "."};
        plan.workingDir.assign(dir_.path(folder).c_str());
        return plan;
    }

    WriterStatus* slot_ = nullptr;
    std::unique_ptr<DvdDrive> drive_;
};

// Appending needs data to write and neither blanking nor formatting; the last three rows break one
// of these each. Of the isBlank values only 1 forbids it: -1 is treated like 0.
TEST(DvdWriteRules, AppendOnlyToADataMediumWithData)
{
    struct Case {
        bool blankTOC, format, data;
        int isBlank;
        bool append;
    } cases[] = {
        {false, false, true, 0, true},
        {false, false, true, 1, false},
        {false, false, true, -1, true},
        {true, false, true, 0, false},
        {false, true, true, 0, false},
        {false, false, false, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.append, DvdWrite::appendsSession(c.blankTOC, c.format, c.data, c.isBlank))
            << c.blankTOC << c.format << c.data << c.isBlank;
}

// An appended session uses "-M" and a new one "-Z". An image is joined to the device with "=", and
// the "-R" of its plan must not show up in the result.
TEST(DvdWriteRules, GrowisofsArgumentsInOrder)
{
    GrowisofsPlan all;
    all.append = true;
    all.tty = true;
    all.dryRun = all.overburn = all.dvdVideo = true;
    all.speed = 4;
    all.mkisofsArgs = {"-R", "."};
    GrowisofsPlan image;
    image.imagePath.assign("/spool/1/image.iso");
    image.mkisofsArgs = {"-R"}; // an image takes no mkisofs arguments
    struct Case {
        const char* name;
        const GrowisofsPlan* plan;
        std::vector<std::string> args;
    } cases[] = {
        {"every option", &all,
            {"-M", "/dev/sr0", "-use-the-force-luke=notray,tty", "-dry-run", "-overburn",
                "-speed=4", "-dvd-video", "-R", "."}},
        {"image", &image, {"-Z", "/dev/sr0=/spool/1/image.iso", "-use-the-force-luke=notray"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.args, DvdWrite::growisofsArguments(*c.plan, String("/dev/sr0"))) << c.name;
}

TEST_F(DvdWriteTest, BlankDvdPlusRIsWrittenAfreshThenAppendedTo)
{
    sim("insert 0 DVD+R");
    // The slot learns about the medium only through mediainfo(), so it is called before each
    // decision about appending: isBlank is 1 here and 0 after the first write.
    DvdWrite::mediainfo(*drive_, String("DVD+R"));
    EXPECT_EQ("DVD+R", mediumType());
    EXPECT_EQ(1, slot_->disc.isBlank);
    bool appends = DvdWrite::appendsSession(false, false, true, slot_->disc.isBlank);
    EXPECT_FALSE(appends);
    DvdWrite::growisofs(session_, *drive_, dataPlan("data", appends));
    EXPECT_TRUE(session_.has("HINT growisofs started"));
    EXPECT_TRUE(session_.hasPrefix("HINT percentDone "));
    EXPECT_TRUE(session_.has("HINT fixating"));
    // The capacity is in KB: 2295104 blocks of 2 KB are 4590208.
    EXPECT_TRUE(session_.hasPrefix("HINT capacity 4590208 4590208 "));
    EXPECT_EQ(WriterStatus::Fixating, slot_->state);

    DvdWrite::mediainfo(*drive_, String("DVD+R"));
    EXPECT_EQ(0, slot_->disc.isBlank);
    appends = DvdWrite::appendsSession(false, false, true, slot_->disc.isBlank);
    ASSERT_TRUE(appends);
    // Cleared so that the search below finds the mkisofs line of the second run and not one of the
    // first.
    session_.lines.clear();
    DvdWrite::growisofs(session_, *drive_, dataPlan("more", appends));
    // A DVD+R keeps its sessions: the new one starts after the first, which starts at 0.
    size_t executing = 0;
    while (executing < session_.lines.size() &&
        session_.lines[executing].find("Executing") == std::string::npos)
        executing++;
    // The loop stops at size() when no line matches, so this has to hold before the line is
    // indexed.
    ASSERT_LT(executing, session_.lines.size()) << ::testing::PrintToString(session_.lines);
    const std::string& line = session_.lines[executing];
    ASSERT_EQ(0u, line.find("MKISOFS Executing '/usr/bin/mkisofs -C 0,")) << line;
    // Cuts out what stands between the first comma and " -M", the sector where the new session
    // starts. With "-C 0,1234 -M" the digits begin one past the comma and the length is 5 - 0 - 1
    // = 4 counted from it. The check above ensures that the first comma is the one after "-C 0".
    std::string start = line.substr(line.find(",") + 1, line.find(" -M") - line.find(",") - 1);
    // The blocks of the first session are no longer free.
    EXPECT_LT(slot_->disc.blocksFree, 2295104);
    sim("image 0 " + dir_.path("dvd.iso"));
    // Read from the start of the second session, the tree must list both files. a.txt was only in
    // the first folder and b.txt only in the second, so this shows that the old session was merged
    // into the new one.
    std::string files = sh("isoinfo -R -f -T " + start + " -i dvd.iso");
    EXPECT_NE(std::string::npos, files.find("/a.txt")) << files;
    EXPECT_NE(std::string::npos, files.find("/b.txt")) << files;
    std::string header = sh("isoinfo -d -T " + start + " -i dvd.iso");
    // The preparer text comes back whole, so it passed through growisofs and mkisofs as one
    // argument.
    EXPECT_NE(std::string::npos, header.find("Data preparer id: Key: abc, Pyxserver\n")) << header;
}

// Follows a rewritable medium through its states: isBlank is 1 at first, 0 after the write and 1
// again after blanking. Each value is read back with mediainfo(), so it is the drive's answer and
// not a guess by the function that ran before.
TEST_F(DvdWriteTest, BlankDvdPlusRwIsFormattedAndBlanked)
{
    sim("insert 0 DVD+RW");
    DvdWrite::mediainfo(*drive_, String(""));
    EXPECT_EQ("DVD+RW", mediumType());
    EXPECT_EQ(1, slot_->disc.isBlank);
    DvdWrite::format(session_, *drive_, false);
    EXPECT_TRUE(session_.has("HINT dvd-format started"));
    EXPECT_TRUE(session_.has("HINT percentDone 100.000000"));
    EXPECT_EQ(100, slot_->percent);
    DvdWrite::growisofs(session_, *drive_, dataPlan("data", false));
    DvdWrite::mediainfo(*drive_, String(""));
    EXPECT_EQ(0, slot_->disc.isBlank);
    DvdWrite::blank(session_, *drive_, "all", false, 0);
    EXPECT_EQ(WriterStatus::Blanking, slot_->state);
    DvdWrite::mediainfo(*drive_, String(""));
    EXPECT_EQ(1, slot_->disc.isBlank);
}

// The rows run in turn on the same simulated drive, so their order matters: the third sets the
// fault to "none" after the abort row.
TEST_F(DvdWriteTest, FailuresOfGrowisofsFailTheWrite)
{
    struct Case {
        const char* name;
        const char* setup;
        bool append;
        const char* message; // the start of the failure
    } cases[] = {
        {"SCSI error of growisofs 7.1", "insert 0 DVD+R && fault 0 growisofs-sense", false,
            ":-[ WRITE@LBA="},
        {"abort", "insert 0 DVD+R && fault 0 growisofs-abort", false,
            ":-( next session would cross 4GB boundary, aborting..."},
        {"append to a blank medium", "insert 0 DVD+R && fault 0 none", true,
            "    you most likely want to use -Z option."},
        {"no medium", "eject 0", false, "unable to open /dev/sr0"},
        {"a CD in the DVD writer", "insert 0 CD-R", false,
            ":-( /dev/sr0: media is not recognized as recordable DVD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string setup = c.setup;
        // Splits the setup at " && " into single simulator commands. For "insert 0 DVD+R && fault
        // 0 none" the separator is at 14, so the first piece is 14 characters long and the next
        // starts at 18; when no separator is left the rest is run and `at` becomes npos, which
        // ends the loop.
        for (size_t at = 0, next; at != std::string::npos;
             at = next == std::string::npos ? next : next + 4) {
            next = setup.find(" && ", at);
            sim(setup.substr(at, next == std::string::npos ? std::string::npos : next - at));
        }
        std::string message =
            failureOf([&] { DvdWrite::growisofs(session_, *drive_, dataPlan("data", c.append)); });
        // Position 0 means that the failure starts with the expected text; more may follow, such
        // as the block address after "WRITE@LBA=".
        EXPECT_EQ(0u, message.find(c.message)) << message;
    }
}

// Outside simulation growisofs finds the configured mkisofs as "genisoimage" first in
// its PATH (it ignores MKISOFS); a stand-in growisofs shows what it was given.
TEST_F(DvdWriteTest, RealModeGrowisofsFindsTheConfiguredMkisofs)
{
    dir_.write("growisofs",
        "#!/bin/sh\necho \"genisoimage=$(readlink \"$(command -v genisoimage)\")\"\n"
        "echo \"MKISOFS=$MKISOFS\"\necho \"args=$*\"\n");
    dir_.write("my-mkisofs", "#!/bin/sh\n");
    // Both must be executable: growisofs to be started at all, my-mkisofs so that "command -v" can
    // find it through the link.
    chmod(dir_.path("growisofs").c_str(), 0755);
    chmod(dir_.path("my-mkisofs").c_str(), 0755);
    configure(
        "simulation off\ngrowisofsPath " + dir_.path("growisofs") + "\n", dir_.path("my-mkisofs"));
    DvdWrite::growisofs(session_, *drive_, dataPlan("data", false));
    EXPECT_TRUE(session_.has("MKISOFS genisoimage=" + dir_.path("my-mkisofs")));
    EXPECT_TRUE(session_.has("MKISOFS MKISOFS=" + dir_.path("my-mkisofs")));
    // "$*" joins the arguments with spaces, so the preparer text appears here without any quotes.
    EXPECT_TRUE(session_.has("MKISOFS args=-Z /dev/sr0 -use-the-force-luke=notray -R -J -quiet -p "
                             "Key: abc, Pyxserver ."));
    // And a stand-in that fails as growisofs 7.1 does.
    dir_.write("growisofs", "#!/bin/sh\necho ':-( write failed: Input/output error'\nexit 133\n");
    EXPECT_EQ(":-( write failed: Input/output error",
        failureOf([&] { DvdWrite::growisofs(session_, *drive_, dataPlan("data", false)); }));
    // With no message printed, the exit status alone must still make the write fail, with a
    // general text.
    dir_.write("growisofs", "#!/bin/sh\nexit 5\n");
    EXPECT_EQ("growisofs failed",
        failureOf([&] { DvdWrite::growisofs(session_, *drive_, dataPlan("data", false)); }));
}

} // namespace
