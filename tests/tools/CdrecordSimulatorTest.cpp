// The cdrecord run against the drive simulator's cdrecord: the tray and medium states of
// its test-unit-ready, a whole write, and the faults that end a run.
#include "tools/Cdrecord.h"

#include "parsers/DiscInfo.h"

#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/PyxsimCommands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#ifndef SIM_BINDIR
#error SIM_BINDIR must name the folder of the simulator programs
#endif

namespace {

// Gives each test a simulator room of its own inside a temporary folder. A test first sets up the
// drive, disc and fault with room(), then runs the simulated cdrecord to its end with run(), and
// last looks at the state that the Cdrecord and its DiscInfo gathered from the output. The order
// matters, because the run reports the drive as the room commands left it.
class CdrecordSimulatorTest : public ::testing::Test {
protected:
    CdrecordSimulatorTest() : dir_("pyx-cdrecord-sim")
    {
        // The Pyxsim commands are child processes that inherit the environment, so this has to be
        // set before the first room() call. The destructor unsets both variables so that they do
        // not leak into later tests of the same program.
        setenv("PYXSIM_DIR", dir_.path("room").c_str(), 1);
        setenv("PYXSIM_SPEEDUP", "0", 1);
    }
    ~CdrecordSimulatorTest() override
    {
        unsetenv("PYXSIM_DIR");
        unsetenv("PYXSIM_SPEEDUP");
    }

    // Runs Pyxsim commands ("reset; add cd-writer; insert 0 CD-R").
    void room(const std::string& commands) { runPyxsimCommands(SIM_BINDIR, commands); }

    // Runs cdrecord-dummy dev=0,0,0 with args to its end: the message of the
    // Exception thrown ("" when none).
    std::string run(Cdrecord& cdrecord, const std::vector<std::string>& args)
    {
        // Going through "%s" keeps a percent sign in an argument, such as a path, from being read
        // as a format.
        for (const std::string& a : args)
            cdrecord.addArg("%s", a.c_str());
        cdrecord.start();
        std::string message = thrown([&] {
            // The lines themselves are dropped: reading them is what updates the state that the
            // tests check afterwards. A null line ends the loop, and an exception leaves it early
            // with its message.
            while (cdrecord.readLine(30)) {
            }
        });
        // The result is collected only after a normal end. When a message was thrown, the run is
        // left to the destructor of the Cdrecord.
        if (message.empty())
            cdrecord.getResult();
        return message;
    }

    TempDir dir_;
};

TEST_F(CdrecordSimulatorTest, TrayAndMediumStates)
{
    struct Case {
        const char* name;
        const char* room;
        std::function<void(const Cdrecord&)> check;
    };
    // The room commands of a case are added after a "reset; ", so each one names everything it
    // needs, beginning with the drive.
    const Case cases[] = {
        {"closed empty tray", "add cd-writer",
            [](const Cdrecord& c) {
                EXPECT_TRUE(c.mediumNotPresent());
                EXPECT_TRUE(c.trayClosed());
                EXPECT_FALSE(c.noMediumTrayOpen());
                EXPECT_FALSE(c.unitReady());
                EXPECT_STREQ("medium not present - tray closed", c.errorText()->cText());
            }},
        {"open tray", "add cd-writer; fault 0 tray-open",
            [](const Cdrecord& c) {
                EXPECT_TRUE(c.noMediumTrayOpen());
                EXPECT_FALSE(c.trayClosed());
            }},
        {"becoming ready", "add cd-writer; insert 0 CD-R; fault 0 becoming-ready",
            [](const Cdrecord& c) {
                EXPECT_TRUE(c.becomingReady());
                EXPECT_FALSE(c.unitReady());
            }},
        {"ready", "add cd-writer; insert 0 CD-R",
            [](const Cdrecord& c) {
                EXPECT_TRUE(c.unitReady());
                EXPECT_FALSE(c.mediumNotPresent());
                // A ready drive leaves no error text at all, which is a null pointer rather than
                // an empty string.
                EXPECT_EQ(nullptr, c.errorText());
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one room folder, so the reset is what keeps the disc or fault of one
        // case out of the next.
        room(std::string("reset; ") + c.room);
        Cdrecord cdrecord(SIM_BINDIR "/cdrecord-dummy", "0,0,0", nullptr);
        EXPECT_EQ("", run(cdrecord, {"-V", "-inq"}));
        c.check(cdrecord);
    }
}

TEST_F(CdrecordSimulatorTest, WholeWrite)
{
    room("reset; add cd-writer; insert 0 CD-R");
    // 1500 blocks of 2048 bytes, or 3072000 bytes. That is about 2.93 MB of 1048576 bytes, and the
    // progress checked below shows it as 2.
    dir_.write("track.raw", std::string(1500 * 2048, 'x'));
    DiscInfo disc;
    Cdrecord cdrecord(SIM_BINDIR "/cdrecord-dummy", "0,0,0", &disc);
    EXPECT_EQ("", run(cdrecord, {"-v", "gracetime=2", "-multi", dir_.path("track.raw")}));
    // run() has already collected the result once, so this also checks that a second call still
    // gives the exit status.
    EXPECT_EQ(0, cdrecord.getResult());
    EXPECT_EQ(359849, disc.blocksTotal);
    EXPECT_EQ(359849, disc.blocksFree);
    // The remaining blocks allow for the track about to be written, 359849 - 1500 = 358349, while
    // the free blocks above still show the whole disc.
    EXPECT_EQ(359849 - 1500, disc.blocksRemaining);
    EXPECT_EQ(0, disc.singleSession);
    EXPECT_EQ(0, disc.erasable);
    EXPECT_EQ(3, disc.manufIndex);
    EXPECT_GE(disc.writeSpeed, 1);
    int written, total;
    cdrecord.getProgress(&written, &total);
    EXPECT_EQ(2, written);
    EXPECT_EQ(2, total);
    EXPECT_TRUE(cdrecord.output().fixating());
    EXPECT_GE(cdrecord.output().writeEnd(), cdrecord.output().writeStart() + 9);
}

TEST_F(CdrecordSimulatorTest, FaultsThatEndTheRun)
{
    struct Case {
        const char* fault;
        std::vector<std::string> args;
        const char* message;
    };
    dir_.write("track.raw", std::string(1500 * 2048, 'x'));
    const Case cases[] = {
        {"may-not-fit", {"gracetime=2", dir_.path("track.raw")}, "may not fit"},
        {"high-speed-medium", {"gracetime=2", dir_.path("track.raw")},
            "Trying to use high speed medium on low speed writer."},
        {"no-writable-address", {"gracetime=2", dir_.path("track.raw")},
            "can't read first writable address"},
        {"reload", {"-load"}, "Hardware error. Try again!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // The commands run from left to right: the drive has to exist before a disc goes in or a
        // fault is set on it, and the reset clears the fault of the previous case.
        room(std::string("reset; add cd-writer; insert 0 CD-R; fault 0 ") + c.fault);
        DiscInfo disc;
        Cdrecord cdrecord(SIM_BINDIR "/cdrecord-dummy", "0,0,0", &disc);
        // run() returns a std::string, so this compares the text and not the pointers.
        EXPECT_EQ(c.message, run(cdrecord, c.args));
    }
}

} // namespace
