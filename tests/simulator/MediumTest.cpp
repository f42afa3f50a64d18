// Tests of the medium model and the drive state file: session layout and round trips.
#include "Drive.h"
#include "Medium.h"
#include "SimError.h"

#include <gtest/gtest.h>
#include <memory>

// Checks the block arithmetic of a medium and the text form of a drive. The medium tests append
// sessions by hand and compare the derived addresses, with no tool involved. The drive tests send
// a state through serialize() and parse(), once whole and once cut short.
TEST(MediumTest, NextWritableFollowsCdSessionGaps)
{
    Medium m = Medium::blank("CD-R", 0);
    EXPECT_EQ(359849, m.capacity_);
    EXPECT_EQ(0, m.nextWritable());
    Session first;
    first.tracks.push_back(Track{1, false, 0, 331, 331, 0});
    m.sessions_.push_back(first);
    // The first session ends at block 331 and is followed by a gap of 11400, so the next may start
    // at 11731, where the second track is placed.
    EXPECT_EQ(331 + 11400, m.nextWritable());
    Session second;
    second.tracks.push_back(Track{2, false, 11731, 184, 184, 0});
    m.sessions_.push_back(second);
    EXPECT_EQ(11731, m.lastSessionStart());
    // Later gaps are 6900 blocks: 11731 + 184 + 6900 = 18815. dataEnd() leaves the gap out and
    // gives 11915.
    EXPECT_EQ(11731 + 184 + 6900, m.nextWritable());
    EXPECT_EQ(11731 + 184, m.dataEnd());
    m.closed_ = true;
    EXPECT_EQ(-1, m.nextWritable());
    EXPECT_EQ(0, m.freeBlocks());
}

TEST(MediumTest, DefaultsPerType)
{
    struct Case {
        const char* type;
        long capacity;
        bool erasable;
        bool closed;
    } cases[] = {{"CD-R", 359849, false, false}, {"CD-RW", 359849, true, false},
        {"CD-ROM", 359849, false, true}, {"DVD-R", 2295104, false, false},
        {"DVD+RW", 2295104, true, false}, {"DVD-RW", 2295104, true, false}};
    for (const Case& c : cases) {
        Medium m = Medium::blank(c.type, 0);
        EXPECT_EQ(c.capacity, m.capacity_) << c.type;
        EXPECT_EQ(c.erasable, m.erasable()) << c.type;
        EXPECT_EQ(c.closed, m.closed_) << c.type;
    }
}

TEST(DriveTest, StateRoundTripKeepsSessionsAndPreparer)
{
    Drive d = Drive::make("dvd-writer");
    d.hasMedium_ = true;
    d.medium_ = Medium::blank("DVD+R", 0);
    Session s;
    s.preparer = "Key: abc, Pyxserver 2.6.5d";
    s.tracks.push_back(Track{1, false, 0, 520, 520, 0});
    d.medium_.sessions_.push_back(s);
    d.fault_ = "crash";
    d.autoload_ = "CD-R";
    Drive back = Drive::parse(d.serialize());
    // Comparing the two texts covers each field that serialize() writes, without naming them.
    EXPECT_EQ(d.serialize(), back.serialize());
    EXPECT_EQ("Key: abc, Pyxserver 2.6.5d", back.medium_.sessions_.front().preparer);
}

TEST(DriveTest, TruncatedStateIsRefused)
{
    std::string text = Drive::make("reader").serialize();
    text = text.substr(0, text.size() - 4);
    try {
        Drive::parse(text);
        FAIL() << "no exception";
    } catch (SimError* error) {
        // The error is thrown as a pointer, so the handler has to delete it.
        std::unique_ptr<SimError> owned(error);
        EXPECT_EQ("incomplete drive state", error->message());
    }
}
