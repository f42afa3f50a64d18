// cdrdao's line rules over canned lines of a copy.
#include "parsers/CdrdaoOutput.h"

#include <gtest/gtest.h>

#include <climits>

#include <string>
#include <vector>

namespace {

// Feeds canned cdrdao lines to a CdrdaoOutput and compares what it holds after the last one. Each
// case gets a fresh parser and a fresh DiscInfo, and the lines of one case share them, so a case
// can show what a later line keeps or resets. Track table lines end up in the disc record,
// progress lines in the parser itself.
struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool withDisc;
    // firstTrackData is read from the disc, the rest from the parser. A lineKind of 1 marks a
    // progress line, 0 another line.
    int firstTrackData, lineKind, mbWritten, mbTotal, buffer;
};

// Only track 1 decides firstTrackData, so data on track 2 leaves it 0. With two buffer figures the
// first one counts, and a progress line without any sets 100 instead of keeping the earlier 43. A
// table line resets the line kind but keeps the megabytes. Figures too large for an int are
// clamped to its limits.
const Case Cases[] = {
    {"track table with a data track 1",
        {"Track   Mode    Flags  Start                Length",
            " 1      DATA    4      00:00:00(     0)     06:34:66(29616)",
            "Leadout DATA    4      06:36:66( 29616)"},
        true, 1, 0, 0, 0, 0},
    {"audio track 1, data track 2",
        {" 1      AUDIO   0      00:00:00(     0)", " 2      DATA    4      03:00:00( 13500)"},
        true, 0, 0, 0, 0, 0},
    {"data track 1 without a record", {" 1      DATA    4      00:00:00(     0)"}, false, 0, 0, 0,
        0, 0},
    {"progress of the simulator", {"Wrote 12 of 57 MB (Buffer 100%)."}, true, 0, 1, 12, 57, 100},
    {"progress with two buffers", {"Wrote 12 of 57 MB (Buffers  97%  88%)."}, true, 0, 1, 12, 57,
        97},
    {"progress without the buffer figure", {"Wrote 12 of 57 MB (Buffer 43%).", "Wrote 13 of 57 MB"},
        true, 0, 1, 13, 57, 100},
    {"a table line is not progress", {"Wrote 1 of 2 MB (Buffer 5%).", " 1      DATA    4"}, true, 1,
        0, 1, 2, 5},
    {"one number is not progress", {"Wrote 12 of"}, true, 0, 0, 0, 0, 0},
    {"overflowing figures", {"Wrote 99999999999999 of -99999999999999 MB (Buffer 99999999999"},
        true, 0, 1, INT_MAX, INT_MIN, INT_MAX},
};

TEST(CdrdaoOutputTest, Rules)
{
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.name);
        DiscInfo disc;
        // Without a record the parser gets null, and the untouched disc must still show 0.
        CdrdaoOutput out(c.withDisc ? &disc : nullptr);
        for (const std::string& line : c.lines)
            out.parse(line);
        EXPECT_EQ(c.firstTrackData, disc.firstTrackData);
        EXPECT_EQ(c.lineKind, out.lineKind());
        EXPECT_EQ(c.mbWritten, out.mbWritten());
        EXPECT_EQ(c.mbTotal, out.mbTotal());
        EXPECT_EQ(c.buffer, out.buffer());
    }
}

} // namespace
