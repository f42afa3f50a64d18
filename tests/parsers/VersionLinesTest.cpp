// The version lines of the tools as today's Debian tools print them (the real captures)
// and as older ones did, and lines that are no version line at all.
#include "parsers/VersionLines.h"

#include <gtest/gtest.h>

#include <climits>

#include <string>

namespace {

struct AudioCase {
    const char* name;
    bool (*rule)(std::string_view, String*);
    std::string line;
    const char* version; // empty: the line does not match
};

const AudioCase AudioCases[] = {
    {"mpg123 today", VersionLines::mpg123Version,
        "\tversion 1.31.2; written and copyright by Michael Hipp and others", "1.31.2"},
    {"mpg123 of old", VersionLines::mpg123Version, "Version 0.59r (1999/Jun/15).", "0.59r"},
    {"mpg123 comma", VersionLines::mpg123Version, "Version 0.59s, written", "0.59s"},
    {"mpg123 other line", VersionLines::mpg123Version,
        "High Performance MPEG 1.0/2.0/2.5 Audio Player", ""},
    {"mpg123 truncated", VersionLines::mpg123Version, "\tversion", ""},
    {"ogg123 today", VersionLines::ogg123Version, "ogg123 from vorbis-tools 1.4.2",
        "from vorbis-tools 1.4.2"},
    {"ogg123 up to a colon", VersionLines::ogg123Version,
        "ogg123 from vorbis-tools 1.0: the player", "from vorbis-tools 1.0"},
    {"ogg123 one word", VersionLines::ogg123Version, "ogg123", ""},
    {"ogg123 colon first", VersionLines::ogg123Version, "ogg123 :x", ""},
    {"sox today", VersionLines::soxVersion, "sox:      SoX v14.4.2", "14.4.2"},
    {"sox of old", VersionLines::soxVersion, "sox: Version 12.17.4", "12.17.4"},
    {"sox without a name", VersionLines::soxVersion, ": Version 12", ""},
    {"sox usage line", VersionLines::soxVersion, "Usage summary: [gopts] [[fopts] infile]...", ""},
    {"empty", VersionLines::soxVersion, "", ""},
    {"sox up to a NUL byte", VersionLines::soxVersion, std::string("sox: Version 12.1\0x", 20),
        "12.1"},
};

TEST(VersionLinesTest, AudioToolVersions)
{
    for (const AudioCase& c : AudioCases) {
        String version("untouched");
        EXPECT_EQ(*c.version != 0, c.rule(c.line, &version)) << c.name;
        EXPECT_STREQ(*c.version ? c.version : "untouched", version.cText()) << c.name;
    }
}

TEST(VersionLinesTest, GrowisofsVersionAndRelease)
{
    const String old("old");
    EXPECT_STREQ("7.1,",
        VersionLines::growisofsVersionText(
            "* growisofs by <appro@fy.chalmers.se>, version 7.1,", old)
            .cText());
    EXPECT_STREQ("5.21", VersionLines::growisofsVersionText("growisofs 5.21", old).cText());
    EXPECT_STREQ(
        "old", VersionLines::growisofsVersionText("  front-ending to genisoimage", old).cText());
    EXPECT_STREQ("7.1", VersionLines::growisofsShortVersion(String("7.1,")).cText());
    EXPECT_STREQ("5.21", VersionLines::growisofsShortVersion(String("5.21")).cText());
    EXPECT_STREQ(",7", VersionLines::growisofsShortVersion(String(",7")).cText());
    int major = -1, minor = -1;
    EXPECT_TRUE(VersionLines::growisofsRelease(String("7.1,"), &major, &minor));
    EXPECT_EQ(7, major);
    EXPECT_EQ(1, minor);
    EXPECT_FALSE(VersionLines::growisofsRelease(String("7,1"), &major, &minor));
    EXPECT_FALSE(VersionLines::growisofsRelease(String(""), &major, &minor));
    EXPECT_TRUE(VersionLines::growisofsRelease(String("99999999999999.5"), &major, &minor));
    EXPECT_EQ(INT_MAX, major);
}

TEST(VersionLinesTest, MkisofsSkipsTheFakeVersionText)
{
    EXPECT_EQ(2,
        VersionLines::mkisofsVersionLine(
            {"mkisofs 2.01 is not what you see here. This line is only a fake for too clever",
                "GUIs and other frontend applications. In fact, this program is:",
                "genisoimage 1.1.11 (Linux)"}));
    EXPECT_EQ(1,
        VersionLines::mkisofsVersionLine(
            {"Warning: .mkisofsrc not found", "mkisofs 2.01a34-unofficial-iconv"}));
    EXPECT_EQ(-1, VersionLines::mkisofsVersionLine({"Warning: .mkisofsrc not found"}));
    VersionLines::TwoWords words;
    ASSERT_TRUE(VersionLines::readTwoWords("genisoimage 1.1.11 (Linux)", &words));
    EXPECT_STREQ("genisoimage 1.1.11", words.text.cText());
    EXPECT_FALSE(words.utf8Names);
    ASSERT_TRUE(VersionLines::readTwoWords("mkisofs 2.01-UTF-8", &words));
    EXPECT_TRUE(words.utf8Names);
    EXPECT_FALSE(VersionLines::readTwoWords("  lonely\t", &words));
    EXPECT_STREQ("lonely ", words.text.cText());
    ASSERT_TRUE(VersionLines::readTwoWords(std::string("mk\0isofs 2.01", 13), &words));
    EXPECT_STREQ("mk", words.text.cText()) << "a version text ends at a NUL byte";
}

TEST(VersionLinesTest, CdrecordVersionWords)
{
    VersionLines::TwoWords words;
    ASSERT_TRUE(VersionLines::readTwoWords(
        "Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd ", &words));
    EXPECT_STREQ("Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd",
        words.text.cText());
    EXPECT_TRUE(words.dvdPatched);
    ASSERT_TRUE(VersionLines::readTwoWords("Cdrecord 2.01", &words));
    EXPECT_FALSE(words.dvdPatched);
    ASSERT_TRUE(VersionLines::readTwoWords("Cdrecord-ProDVD-Clone 2.01", &words));
    EXPECT_TRUE(words.dvdPatched);
    EXPECT_TRUE(VersionLines::listsGracetime(
        "\tgracetime=#\tset the grace time before starting to write to #."));
    EXPECT_FALSE(VersionLines::listsGracetime("\t-dummy\t\tdo everything with laser turned off"));
}

} // namespace
