// mkisofs's own messages against its progress and summary lines.
#include "parsers/MkisofsOutput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* line;
    bool own;
};

const Case cases[] = {
    {"genisoimage: Uh oh, I cant find the boot image 'boot.img' !", true},
    {"genisoimage: Old session has illegal name 'FILE_WITH_A_RATHER_LONG_000.TXT;1' length 33",
        true},
    {"mkisofs: No such file or directory. Invalid node - 'gone'.", true},
    {"I: -input-charset not specified, using utf-8 (detected in locale settings)", false},
    {"genisoimage 1.1.11 (Linux)", false},
    {"Scanning .", false},
    {"Writing:   Initial Padblock                        Start Block 0", false},
    {"Done with: Initial Padblock                        Block(s)    16", false},
    {"  1.73% done, estimate finish Sun Dec 20 21:15:42 2026", false},
    {"Total extents scheduled to be written = 177", false},
    {"177 extents written (0 MB)", false},
    {" genisoimage: indented", false},
    {"genisoimage:", false},
    {"", false},
};

TEST(MkisofsOutputTest, OwnMessagesBeginWithTheProgramsName)
{
    for (const Case& c : cases)
        EXPECT_EQ(c.own, MkisofsOutput::isOwnMessage(c.line)) << c.line;
    // Any bytes: a NUL inside the prefix is no match.
    EXPECT_FALSE(MkisofsOutput::isOwnMessage(std::string("genisoimage\0: x", 15)));
}

} // namespace
