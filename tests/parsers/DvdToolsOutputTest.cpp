// The line rules of dvd+rw-mediainfo and dvd+rw-format, on their format-string shapes
// and the captures of the Debian tools.
#include "parsers/DvdFormatOutput.h"
#include "parsers/MediainfoOutput.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Checks the parsers for dvd+rw-mediainfo and dvd+rw-format, both called as static functions that
// keep nothing between lines. The first writes into the DiscInfo passed to it and returns the kind
// of line, so the lines of a case add up in one record. The second returns whether a line shows
// progress and stores the percentage.
struct MediainfoCase {
    const char* name;
    std::vector<std::string> lines;
    // A fresh DiscInfo says CD-R and -1 for blank, so these values in a case mean that no line
    // changed them.
    const char* mediumType;
    int isBlank;
};

const MediainfoCase MediainfoCases[] = {
    {"blank DVD+R", {" Mounted Media:         1Bh, DVD+R", " Disc status:           blank"},
        "DVD+R", 1},
    {"written DVD+RW", {" Mounted Media:         1Ah, DVD+RW", " Disc status:           complete"},
        "DVD+RW", 0},
    {"appendable DVD-R",
        {" Mounted Media:         11h, DVD-R Sequential", " Disc status:           appendable"},
        "DVD-R", 0},
    {"DVD-RW before DVD-R", {" Mounted Media:         13h, DVD-RW Restricted Overwrite"}, "DVD-RW",
        -1},
    {"CD-RW after a DVD", {" Mounted Media:         Ah, CD-RW"}, "CD-RW", -1},
    {"CD-R after a DVD", {" Mounted Media:         1Bh, DVD+R", " Mounted Media:         9h, CD-R"},
        "CD-R", -1},
    {"a pressed CD", {" Mounted Media:         8h, CD-ROM"}, "CD", -1},
    {"another type leaves it", {" Mounted Media:         12h, DVD-RAM"}, "CD-R", -1},
    {"a pressed DVD is no DVD-R", {" Mounted Media:         10h, DVD-ROM"}, "CD-R", -1},
    {"dual-layer DVD-R", {" Mounted Media:         15h, DVD-R Dual Layer Sequential"}, "DVD-R", -1},
    {"the open failure of the capture", {"/dev/null: unable to open: Block device required"},
        "CD-R", -1},
};

TEST(MediainfoOutputTest, Rules)
{
    for (const MediainfoCase& c : MediainfoCases) {
        SCOPED_TRACE(c.name);
        DiscInfo disc;
        for (const std::string& l : c.lines)
            MediainfoOutput::parse(l, disc);
        EXPECT_STREQ(c.mediumType, disc.mediumType.cText());
        EXPECT_EQ(c.isBlank, disc.isBlank);
    }
    DiscInfo disc;
    EXPECT_EQ(
        MediainfoOutput::DiscStatus, MediainfoOutput::parse(" Disc status:           blank", disc));
    // The kind of line follows from its label, even when the medium type is not a known one.
    EXPECT_EQ(MediainfoOutput::MountedMedia, MediainfoOutput::parse(" Mounted Media: 0h", disc));
    EXPECT_EQ(MediainfoOutput::OtherLine,
        MediainfoOutput::parse("INQUIRY:                [_NEC    ]", disc));
}

TEST(DvdFormatOutputTest, Progress)
{
    struct Case {
        const char* line;
        bool progress;
        double percent;
    };
    // Progress needs the exact start of the line and a number: one leading blank or a missing
    // figure is enough to refuse it. The two escaped bytes are a plus-minus sign in UTF-8.
    const Case cases[] = {
        {"* formatting 12.5%", true, 12.5},
        {"* formatting    100.0%", true, 100},
        {"* formatting", false, 0},
        {"* BD/DVD\xc2\xb1RW/-RAM format utility by <appro@fy.chalmers.se>, version 7.1.", false,
            0},
        {" * formatting 3%", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Set to 0 for each case, so a refused line must leave it at 0.
        double percent = 0;
        EXPECT_EQ(c.progress, DvdFormatOutput::parseProgress(c.line, &percent));
        EXPECT_DOUBLE_EQ(c.percent, percent);
    }
    std::ifstream in(REAL_TOOLS_DIR "/dvd+rw-format-devnull.txt");
    ASSERT_TRUE(in.good());
    for (std::string l; std::getline(in, l);) {
        double percent;
        // The captured output has no progress line, so each line must be refused; the percentage
        // is not read here.
        EXPECT_FALSE(DvdFormatOutput::parseProgress(l, &percent)) << l;
    }
}

} // namespace
