// The medium check with DVD types and user IDs for a job, against the simulator's DVD
// writer: dvd+rw-mediainfo-dummy, cdrecord-dummy -toc and Pyxverify-dummy's ISO header.
#include "jobs/JobMediumCheck.h"

#include "JobSession.h"
#include "config/Config.h"
#include "jobs/JobContext.h"
#include "jobs/JobSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The configuration lines for the sandbox: the simulator's program answers for dvd+rw-mediainfo,
// and DVD support is switched on.
std::vector<std::string> dvdConfig()
{
    std::string bin = SIM_BINDIR;
    return {"dvd+rw-mediainfoPath " + bin + "/dvd+rw-mediainfo-dummy", "DVDSupport on",
        "writeProtection on"};
}

class JobMediumCheckTest : public ::testing::Test {
protected:
    JobMediumCheckTest() : box(dvdConfig()), session(box.clock)
    {
        // Types and user IDs are checked under this policy. JobSession starts with Plain.
        session.policy = MediumPolicy::DvdAndUserIDs;
    }
    void SetUp() override
    {
        // The simulated growisofs runs the real mkisofs to make the disc's file system, so without
        // it there is nothing to check.
        if (system("command -v mkisofs >/dev/null") != 0)
            GTEST_SKIP() << "needs mkisofs (genisoimage)";
        box.writers(1);
        box.room("reset; add dvd-writer");
        settings = JobSettings::read(Config::instance());
        context.reset(new JobContext(session, settings, 0));
        mkdir(box.path("data").c_str(), 0755);
        box.write("data/a.txt", "keyed\n");
    }
    // A DVD+R with one session whose preparer field is preparer.
    void writtenDvd(const std::string& preparer)
    {
        // The preparer goes to mkisofs with -p and ends up in the ISO header, where the check
        // looks for the user ID.
        box.room("insert 0 DVD+R");
        std::string command = "cd '" + box.path("data") +
            "' && MKISOFS=/usr/bin/mkisofs " SIM_BINDIR
            "/growisofs-dummy -Z /dev/scd0 -use-the-force-luke=notray -R -quiet -p '" +
            preparer + "' . >/dev/null 2>&1";
        ASSERT_EQ(0, system(command.c_str()));
    }
    // The blanks around the word keep it from matching inside a longer one.
    bool trayOpen() { return box.driveLine(0).find(" open ") != std::string::npos; }

    // Declared before session, which keeps a reference to box.clock: the members are made in this
    // order and destroyed in the reverse one.
    DriveSandbox box;
    JobSession session;
    JobSettings settings;
    std::unique_ptr<JobContext> context;
};

TEST_F(JobMediumCheckTest, TheOwnKeyIsAcceptedAnotherEjected)
{
    writtenDvd("Key: abc, Pyxserver");
    session.options().medium.assign("DVD+R");
    session.options().acceptKey.assign("abc");
    EXPECT_TRUE(JobMediumCheck::isMediumOK(*context));
    EXPECT_FALSE(trayOpen());
    // Throws away the lines of the accepted check, so that those read below come from the refusal
    // alone.
    session.takeLines();

    session.options().acceptKey.assign("other");
    EXPECT_FALSE(JobMediumCheck::isMediumOK(*context));
    std::vector<std::string> lines = session.takeLines();
    // The ID found on the disc is reported first as 903, then the refusal as 905.
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "903 abc"));
    EXPECT_NE(
        lines.end(), std::find(lines.begin(), lines.end(), "905 invalid user ID \"abc\" -> eject"));
    EXPECT_TRUE(trayOpen());
}

TEST_F(JobMediumCheckTest, WrongTypeAndBlankMediaAreRefused)
{
    box.room("insert 0 DVD+R");
    session.options().medium.assign("DVD+RW");
    EXPECT_FALSE(JobMediumCheck::isMediumOK(*context));
    std::vector<std::string> lines = session.takeLines();
    EXPECT_NE(lines.end(),
        std::find(lines.begin(), lines.end(), "901 DVD+RW expected, DVD+R found -> eject"));
    EXPECT_TRUE(trayOpen());

    // The refusal has ejected the disc, so the next check needs a new one.
    box.room("insert 0 DVD+R");
    session.options().medium.assign("DVD+R");
    // A blank disc of the right type passes until rejectEmptyCD is set.
    EXPECT_TRUE(JobMediumCheck::isMediumOK(*context));
    session.options().rejectEmptyCD = true;
    EXPECT_FALSE(JobMediumCheck::isMediumOK(*context));
    lines = session.takeLines();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "902 medium is blank -> eject"));
}

TEST_F(JobMediumCheckTest, AMediumWithoutUserIDIsRefusedOnlyWhenAsked)
{
    // There is no "Key:" in the preparer field, so the disc carries no user ID. The accepted check
    // leaves it in the drive for the second one.
    writtenDvd("Pyxserver");
    session.options().medium.assign("DVD+R");
    EXPECT_TRUE(JobMediumCheck::isMediumOK(*context));
    session.options().rejectWithoutUserID = true;
    EXPECT_FALSE(JobMediumCheck::isMediumOK(*context));
    std::vector<std::string> lines = session.takeLines();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "904 no user ID -> eject"));
}

} // namespace
