// The scanf-like number reader and the substring tests of the line rules.
#include "parsers/LineScan.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

struct ScanCase {
    const char* name;
    // A std::string and not a char pointer, since one row has a NUL byte in the middle of its
    // line.
    std::string line;
    const char* format;
    std::vector<int> numbers; // what scan reads, in order
};

// Numbers read before a mismatch stay valid: "Track 01: 12 of 57 MB written" gives 1, 12 and 57
// and stops where the format wants "(fifo". A blank in the format matches any run of blanks or
// none, but a literal at the start doesn't skip blanks in the line, whereas %d does.
const ScanCase ScanCases[] = {
    {"all three", "Blocks total: 359849 Blocks current: 359849 Blocks remaining: 330239",
        "Blocks total: %d Blocks current: %d Blocks remaining: %d", {359849, 359849, 330239}},
    {"blanks in the format match runs and none", "Track 01: data    57 MB", "Track %d: data %d",
        {1, 57}},
    {"hex with and without prefix", "Sense Code: 0x3A Qual 01 (x)", "Sense Code: %x Qual %x",
        {0x3A, 1}},
    {"prefix without a digit reads the zero", "CDB: 0xZ", "CDB: %x", {0}},
    {"stops at the first mismatch", "Track 01: 12 of 57 MB written",
        "Track %d: %d of %d MB written (fifo %d", {1, 12, 57}},
    {"a fraction ends the number", "Starting to write CD/DVD at speed  16.0 in",
        "Starting to write CD/DVD at speed %d", {16}},
    {"signs", "n -12 +7", "n %d %d", {-12, 7}},
    {"literal mismatch at the start", " Blocks total: 1", "Blocks total: %d", {}},
    {"truncated before the number", "Manuf. index:", "Manuf. index: %d", {}},
    {"sign alone is no number", "n -", "n %d", {}},
    {"decimal overflow held at INT_MAX", "n 99999999999999999999999", "n %d", {INT_MAX}},
    {"negative overflow held at INT_MIN", "n -99999999999999999999", "n %d", {INT_MIN}},
    {"hex overflow held at INT_MAX", "CDB: FFFFFFFFFFFF", "CDB: %x", {INT_MAX}},
    {"NUL byte is no blank", std::string("n \0 5", 5), "n %d", {}},
    {"leading blanks of a %d at the start", " 1      DATA    4      00:00:00", "%d DATA %d",
        {1, 4}},
};

TEST(LineScanTest, ScanReadsNumbersLikeScanf)
{
    for (const ScanCase& c : ScanCases) {
        int out[LineScan::MaxNumbers] = {};
        int count = LineScan::scan(c.line, c.format, out);
        // Fatal on purpose: the loop below indexes the expected numbers by count, which would run
        // past them if scan returned more.
        ASSERT_EQ((int)c.numbers.size(), count) << c.name;
        for (int i = 0; i < count; i++)
            EXPECT_EQ(c.numbers[i], out[i]) << c.name << " number " << i;
    }
}

// Ten numbers are on offer, but scan stops at MaxNumbers. Callers can therefore pass an array of
// that size for any format without it being overrun.
TEST(LineScanTest, ScanStopsAtTheMostNumbers)
{
    int out[LineScan::MaxNumbers];
    EXPECT_EQ(LineScan::MaxNumbers,
        LineScan::scan("1 2 3 4 5 6 7 8 9 10", "%d %d %d %d %d %d %d %d %d %d", out));
    EXPECT_EQ(8, out[7]);
}

TEST(LineScanTest, ContainsAndStartsWithSeeBytesAfterNul)
{
    // The length is given because a plain literal would end at the NUL: 4 letters, the NUL and the
    // 11 characters of "Fixating..." make 16.
    std::string line("junk\0Fixating...", 16);
    EXPECT_TRUE(LineScan::contains(line, "Fixating..."));
    EXPECT_FALSE(LineScan::startsWith(line, "Fixating..."));
    // The view's length of 5 takes in the NUL, so the prefix is compared by length and not as a C
    // string.
    EXPECT_TRUE(LineScan::startsWith(line, std::string_view("junk\0", 5)));
    // Text longer than the line must give false without reading beyond the line's end.
    EXPECT_FALSE(LineScan::contains("Fix", "Fixating"));
    EXPECT_FALSE(LineScan::startsWith("", "F"));
}

} // namespace
