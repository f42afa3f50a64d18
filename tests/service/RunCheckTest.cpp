// The check value that tells whether a local file changed while it was compared.
#include "service/LocalLink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Computes a check value over a run of bytes handed over in pieces and compares the values of
// different runs. The cuts are ascending end positions; the last piece runs to the end and may be
// empty. The value must depend on the bytes and their number, and not on where the pieces end.
uint64_t checkOf(const std::string& bytes, const std::vector<size_t>& cuts = {})
{
    RunCheck check;
    size_t at = 0;
    for (size_t cut : cuts) {
        check.add(bytes.data() + at, cut - at);
        at = cut;
    }
    check.add(bytes.data() + at, bytes.size() - at);
    return check.value();
}

std::string sample()
{
    std::string s;
    // The i / 7 term shifts the pattern, which would otherwise repeat every 256 bytes.
    for (int i = 0; i < 1000; i++)
        s += static_cast<char>(i * 37 + i / 7);
    return s;
}

} // namespace

TEST(RunCheck, TheSameRunGivesTheSameValueHoweverItIsCut)
{
    const std::string run = sample();
    const uint64_t whole = checkOf(run);
    // Several cuts lie around 8 bytes; {0, 0, 1000} adds two empty pieces first and an empty one
    // last.
    const std::vector<std::vector<size_t>> cuts = {
        {1},
        {7},
        {8},
        {9},
        {3, 4, 5, 13},
        {500},
        {999},
        {0, 0, 1000},
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    };
    for (const auto& c : cuts)
        EXPECT_EQ(whole, checkOf(run, c)) << "cut at " << c.front() << " (" << c.size() << " cuts)";
}

TEST(RunCheck, AChangedOrLongerRunGivesAnotherValue)
{
    const std::string run = sample();
    const uint64_t whole = checkOf(run);
    // Some of these flips cancel in simple sums: when eight-byte little-endian words are added,
    // two changes of bit 63 make a multiple of 2^64, which is lost, and equal flips eight bytes
    // apart vanish under XOR.
    const struct {
        const char* label;
        std::vector<std::pair<size_t, unsigned char>> flips; // position, bits
    } cases[] = {
        {"first bit", {{0, 0x01}}},
        {"a bit in the carried tail", {{999, 0x10}}},
        {"top bits of two words", {{7, 0x80}, {15, 0x80}}},
        {"the same bit of every word", {{7, 0x80}, {15, 0x80}, {23, 0x80}, {31, 0x80}}},
        {"the same bits of two bytes eight apart", {{100, 0x0F}, {108, 0x0F}}},
    };
    for (const auto& c : cases) {
        std::string changed = run;
        for (const auto& f : c.flips)
            changed[f.first] = static_cast<char>(changed[f.first] ^ f.second);
        EXPECT_NE(whole, checkOf(changed)) << c.label;
    }
    EXPECT_NE(whole, checkOf(run + std::string(1, '\0'))) << "a trailing zero byte";
    EXPECT_NE(checkOf(""), checkOf(std::string(8, '\0'))) << "eight zero bytes";
}
