// The job's options as its journal keeps them, and back: every choice comes back as it
// was, and a value the option commands would refuse is refused here too.
#include "service/JobOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns job options into a list of command lines and back, and checks what survives the trip.
// toCommands writes the choices and fromCommands replays them into a BurnOptions under a limit for
// the copies, handing back a reason when it refuses a line. The first test compares the two
// command lists, the second checks that a refusal leaves the target reset, and the last that a
// key's text never gets into the list.
TEST(JobOptions, EveryChoiceComesBackAsItWas)
{
    BurnOptions o;
    o.medium = "DVD+RW";
    o.speed = 8;
    o.copies = 3;
    o.volumeID = "Holiday 2026";
    o.bootImage = "boot/isolinux.bin";
    o.burnOffline = o.dao = o.joliet = o.rockRidge = o.verify = o.overburn = true;
    std::vector<std::string> commands = JobOptions::toCommands(o);
    BurnOptions back;
    // Set before the replay to show that fromCommands leaves this field as it finds it.
    back.protocol = 3;
    std::string why;
    // The 10 is the limit for copies: 3 pass here, and "setCopies 11" is refused in the next test.
    ASSERT_TRUE(JobOptions::fromCommands(commands, 10, &back, &why)) << why;
    EXPECT_EQ(commands, JobOptions::toCommands(back));
    EXPECT_EQ(3, back.protocol) << "the protocol level is the session's, not the job's";
    EXPECT_STREQ("Holiday 2026", back.volumeID.cText());
    EXPECT_FALSE(back.closeCD);
}

TEST(JobOptions, AValueTheCommandsWouldRefuseIsRefused)
{
    struct Case {
        const char* command;
        const char* why;
    } cases[] = {
        {"setMedium CD", "bad option setMedium CD"},
        {"setMedium DVD+R DL", "bad option setMedium DVD+R DL"},
        {"setSpeed 0", "bad option setSpeed 0"},
        {"setSpeed -4", "bad option setSpeed -4"},
        {"setCopies 11", "bad option setCopies 11"},
        {"setCopies 1x", "bad option setCopies 1x"},
        {"setVolumeID -o", "bad option setVolumeID -o"},
        {"setVolumeID vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv", // 33 characters
            "bad option setVolumeID vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv"},
        {"setBootImage ../../etc/shadow", "bad option setBootImage ../../etc/shadow"},
        {"setBootImage boot/../../x", "bad option setBootImage boot/../../x"},
        {"setBootImage -b", "bad option setBootImage -b"},
        {"setBootImage /boot.img", "bad option setBootImage /boot.img"},
        {"setJoliet yes", "bad option setJoliet yes"},
        {"setVolumeID a\tb", "bad option setVolumeID a\tb"},
        {"setProtocol 5", "bad option setProtocol 5"},
        {"setAcceptKey", "the key of setAcceptKey is not kept"},
        {"setWriteProtection", "the key of setWriteProtection is not kept"},
    };
    for (const Case& c : cases) {
        BurnOptions o;
        std::string why;
        // A good "setSpeed 4" goes ahead of each bad line. The refusal has to undo it as well, so
        // the speed reads 0 afterwards and no half-applied options remain.
        EXPECT_FALSE(JobOptions::fromCommands({"setSpeed 4", c.command}, 10, &o, &why))
            << c.command;
        EXPECT_EQ(c.why, why);
        EXPECT_EQ(0, o.speed) << c.command << ": left reset";
    }
}

TEST(JobOptions, AKeyIsNamedButNeverKept)
{
    BurnOptions o;
    o.acceptKey = "secret-key";
    o.writeProtection = "secret-key";
    std::vector<std::string> commands = JobOptions::toCommands(o);
    for (const std::string& c : commands)
        EXPECT_EQ(std::string::npos, c.find("secret")) << c;
    // The word stays in the list without its key. Replaying such a list fails with "the key of
    // setWriteProtection is not kept", so a lost key cannot go unnoticed.
    EXPECT_EQ("setWriteProtection", commands.back());
}

} // namespace
