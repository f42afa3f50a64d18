// growisofs's line rules over the captures of growisofs 7.1 and the simulator's lines.
#include "parsers/GrowisofsOutput.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

typedef GrowisofsOutput G;
// Passed to the parser as the device in every test; the failure text "unable to open /dev/sr1" is
// built from it, not from the path quoted in the tool's line.
const char* const Device = "/dev/sr1";

// REAL_TOOLS_DIR must be a string literal, as it is joined to "/" by the preprocessor's literal
// concatenation. A file that can't be opened records a non-fatal failure and yields an empty list,
// so the caller goes on and its own expectations have to cope with no lines.
std::vector<std::string> linesOf(const char* file)
{
    std::ifstream in(std::string(REAL_TOOLS_DIR "/") + file);
    EXPECT_TRUE(in.good()) << file;
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// exitFailure() hands over a heap String, or null when the exit is no failure. The unique_ptr
// frees it, and null becomes "(none)" so that both outcomes compare as plain text.
std::string exitMessage(const G& out, int status)
{
    std::unique_ptr<String> message(out.exitFailure(status));
    return message ? message->cText() : "(none)";
}

// The failure text is compared for every kind, so rows of another kind than FailLine carry "" and
// prove that such a line leaves no failure behind.
struct LineCase {
    const char* name;
    const char* line;
    G::LineKind kind;
    const char* failure; // for FailLine
};

// A recognised failure line is kept whole, with its leading blanks, except for the open error,
// which is reworded around the device. Position matters too: "aborting..." counts after the sad
// face but not before it.
const LineCase LineCases[] = {
    {"open of a missing device", ":-( unable to open64(\"/dev/sr1\",O_RDONLY): No medium found",
        G::FailLine, "unable to open /dev/sr1"},
    {"abort", ":-( next session would cross 4GB boundary, aborting...", G::FailLine,
        ":-( next session would cross 4GB boundary, aborting..."},
    {"abort word before the sad face only", "aborting... :-( not this", G::OtherLine, ""},
    {"sense line of growisofs 7.1",
        ":-[ WRITE@LBA=1a2b0h failed with SK=3h/ASC=0Ch/ACQ=00h]: Input/output error", G::FailLine,
        ":-[ WRITE@LBA=1a2b0h failed with SK=3h/ASC=0Ch/ACQ=00h]: Input/output error"},
    {"sense line of older versions", ":-[ SENSE KEY=3h/ASC=0Ch/ACQ=00h]: Input/output error",
        G::FailLine, ":-[ SENSE KEY=3h/ASC=0Ch/ACQ=00h]: Input/output error"},
    {"old LBA line", ":-[ LBA=0h]: bad", G::FailLine, ":-[ LBA=0h]: bad"},
    {"hint to use -Z", "    you most likely want to use -Z option.", G::FailLine,
        "    you most likely want to use -Z option."},
    {"write failure alone goes on to the exit status", ":-( write failed: Input/output error",
        G::OtherLine, ""},
    {"tray reload", "/dev/sr1: reloading tray", G::TrayReloaded, ""},
    {"lead-out", "/dev/sr1: writing lead-out", G::Fixating, ""},
    {"session close", "/dev/sr1: closing session", G::Fixating, ""},
    {"mkisofs figure", " 16.92% done, estimate finish Sun Dec 20 21:19:53 2026", G::Percent, ""},
    {"kilobytes", "4711 kB", G::KBytes, ""},
    {"zero total is no progress", "5/0 (0.0%)", G::OtherLine, ""},
    {"words", "Total translation table size: 0", G::OtherLine, ""},
    {"empty", "", G::OtherLine, ""},
};

TEST(GrowisofsOutputTest, LineRules)
{
    // A new disc and parser per row keep the failure text of one line from leaking into the next
    // row.
    for (const LineCase& c : LineCases) {
        SCOPED_TRACE(c.name);
        DiscInfo disc;
        disc.blocksTotal = disc.blocksFree = G::DvdBlocks;
        G out(&disc, Device);
        EXPECT_EQ(c.kind, out.parse(c.line));
        EXPECT_STREQ(c.failure, out.failure().cText());
    }
}

// The totals here go past 32 bits: 4294967296 is 2^32 and would become 0 in a 32-bit integer, so
// the figures must be read in a wider type.
TEST(GrowisofsOutputTest, ProgressOfAFourGigabyteWrite)
{
    DiscInfo disc;
    disc.blocksTotal = disc.blocksFree = G::DvdBlocks;
    G out(&disc, Device);
    EXPECT_EQ(G::ByteProgress,
        out.parse(" 2147483648/4294967296 (50.0%) @4.0x, remaining 3:10 RBU 100.0% UBU  99.8%"));
    EXPECT_DOUBLE_EQ(50.0, out.percent());
    // The room left is reckoned from the announced total, not from the bytes written so far:
    // 4294967296 / 2048 = 2097152 blocks, although just 1048576 of them are on the disc at 50%.
    EXPECT_EQ(G::DvdBlocks - 2097152, disc.blocksRemaining);
    // Below a kilobyte in all the figure is still a share, not a division by zero.
    EXPECT_EQ(G::ByteProgress, out.parse("256/512 (50.0%)"));
    EXPECT_DOUBLE_EQ(50.0, out.percent());
    EXPECT_EQ(G::LineSeconds, out.lineSeconds());
    // The lead-out starts a new phase: the percentage falls back to 0 and lineSeconds() changes to
    // the lead-out's own value.
    EXPECT_EQ(G::Fixating, out.parse("/dev/sr1: writing lead-out"));
    EXPECT_EQ(0, out.percent());
    EXPECT_EQ(G::LeadOutLineSeconds, out.lineSeconds());
}

TEST(GrowisofsOutputTest, AppendResetsThePercentBase)
{
    DiscInfo disc;
    disc.blocksTotal = disc.blocksFree = G::DvdBlocks;
    G out(&disc, Device);
    std::vector<std::string> lines = linesOf("growisofs-dryrun-M-regularfile-namespace.txt");
    int offsets = 0;
    for (const std::string& l : lines)
        offsets += out.parse(l) == G::SessionOffset;
    EXPECT_EQ(1, offsets);
    EXPECT_EQ(G::DvdBlocks - 29616, disc.blocksFree);
    EXPECT_EQ(57, out.mbInUse());
    // mkisofs counts the old session: its first figure is the new 0.
    EXPECT_EQ(G::Percent, out.parse(" 60.00% done, estimate finish Sun Dec 20 21:15:55 2026"));
    EXPECT_DOUBLE_EQ(0, out.percent());
    out.parse(" 80.00% done, estimate finish Sun Dec 20 21:15:55 2026");
    EXPECT_DOUBLE_EQ(50, out.percent());
    // The new session's 2000 blocks, whether growisofs's figure (the session alone) or
    // mkisofs's extent count (from the disc's start) tells it.
    EXPECT_EQ(G::ByteProgress, out.parse("    4096000/4096000 (100.0%) @4.0x, remaining 0:00"));
    EXPECT_EQ(disc.blocksFree - 2000, disc.blocksRemaining);
    disc.blocksRemaining = 0;
    EXPECT_EQ(G::ExtentsWritten, out.parse("31616 extents written (61 MB)"));
    EXPECT_EQ(disc.blocksFree - 2000, disc.blocksRemaining);
}

TEST(GrowisofsOutputTest, DataCaptureEndsWithTheExtents)
{
    DiscInfo disc;
    disc.blocksTotal = disc.blocksFree = G::DvdBlocks;
    G out(&disc, Device);
    // Below any percentage, so that a first figure of 0 still counts as a rise.
    double last = -1;
    for (const std::string& l : linesOf("growisofs-Z-data-regularfile-namespace.txt")) {
        G::LineKind kind = out.parse(l);
        EXPECT_NE(G::FailLine, kind) << l;
        if (kind == G::Percent) {
            // Strictly rising: a repeated or falling figure fails as well.
            EXPECT_GT(out.percent(), last) << l;
            last = out.percent();
        }
    }
    // The last Percent line need only pass 90, but after the whole capture percent() must stand at
    // exactly 100, whatever figure mkisofs printed last.
    EXPECT_GT(last, 90);
    EXPECT_EQ(100, out.percent());
    // An extent is 2048 bytes, so 29610 extents make 59220 KB, and the same 29610 blocks are taken
    // from the disc's room below.
    EXPECT_EQ(29610 * 2, disc.imageKB);
    EXPECT_EQ(G::DvdBlocks - 29610, disc.blocksRemaining);
    EXPECT_EQ(nullptr, out.exitFailure(0));
}

// Each case of the capture is "=== command", its lines, "--- exit status: N".
TEST(GrowisofsOutputTest, EveryFailedExitOfTheCapturesFails)
{
    // One text per case, in the order of the capture. Texts with ":-(" are quoted from the tool's
    // output, and "(none)" stands for a null result of exitFailure().
    const char* const expected[] = {
        "growisofs failed",
        "growisofs failed",
        "growisofs failed",
        ":-( /tmp/dvd.img doesn't look like isofs...",
        "(none)",
        "growisofs failed",
        "growisofs failed",
        ":-( write failed: Input/output error",
    };
    std::vector<std::string> lines = linesOf("growisofs-error-cases.txt");
    // The parser works on the disc through a pointer, so the disc is declared first and thus
    // destroyed last.
    std::unique_ptr<DiscInfo> disc;
    std::unique_ptr<G> out;
    size_t n = 0;
    for (const std::string& l : lines) {
        // rfind with position 0 can match at the start alone, which makes it a prefix test. The
        // header starts a case with a new disc and parser, so no message is carried over from the
        // case before.
        if (l.rfind("=== ", 0) == 0) {
            disc.reset(new DiscInfo);
            out.reset(new G(disc.get(), Device));
        } else if (l.rfind("--- exit status: ", 0) == 0) {
            // Guards the index into expected: a capture with more cases than texts ends the test
            // here instead of reading past the array.
            ASSERT_LT(n, sizeof expected / sizeof *expected);
            // The prefix "--- exit status: " is 17 characters long, so the rest of the line is the
            // number.
            EXPECT_EQ(expected[n], exitMessage(*out, std::stoi(l.substr(17)))) << l;
            n++;
        } else if (out) {
            // Lines ahead of the first header are skipped because there is no parser yet. None of
            // the lines inside a case is a failure by itself; the message comes from exitFailure()
            // once the status is known.
            EXPECT_NE(G::FailLine, out->parse(l)) << l;
        }
    }
    // Catches a capture that is unreadable or has fewer cases than texts, which the loop alone
    // would let pass.
    EXPECT_EQ(sizeof expected / sizeof *expected, n);
}

TEST(GrowisofsOutputTest, SingleCaptures)
{
    // message is what exitFailure() returns at the end, failure what failure() holds after the
    // lines. They can differ: the second capture quotes the tool's line in one and names the
    // device in the other, and the first has an exit message without any failure line.
    struct Capture {
        const char* file;
        int status;
        const char* message;
        const char* failure;
    };
    const Capture captures[] = {
        {"growisofs-Z-image-regularfile.txt", 144,
            ":-( /tmp/dvd.img: unable to proceed with recording: unable to unmount", ""},
        {"growisofs-dryrun-Z-newfile.txt", 130,
            ":-( unable to open64(\"/tmp/dvd.img\",O_RDONLY): No such file or directory",
            "unable to open /dev/sr1"},
    };
    for (const Capture& c : captures) {
        SCOPED_TRACE(c.file);
        DiscInfo disc;
        G out(&disc, Device);
        // Lines starting with "#" are kept from the parser; they are treated as remarks on the
        // capture.
        for (const std::string& l : linesOf(c.file))
            if (l.rfind("#", 0) != 0)
                out.parse(l);
        EXPECT_STREQ(c.failure, out.failure().cText());
        EXPECT_EQ(c.message, exitMessage(out, c.status));
        // Status 1 (seen from -dry-run) and any other one fail alike.
        EXPECT_EQ(c.message, exitMessage(out, 1));
        // Asking three times on one parser also shows that exitFailure() doesn't use up the
        // message.
        EXPECT_EQ(c.message, exitMessage(out, 5));
    }
}

// Numbers too large for their type are held at its limits instead of wrapping round, and
// percentages stay usable whatever the digits say.
TEST(GrowisofsOutputTest, GarbledFiguresStayBounded)
{
    DiscInfo disc;
    disc.blocksTotal = G::DvdBlocks;
    G out(&disc, Device);
    out.parse("99999999999999999999999999 extents written");
    EXPECT_EQ(INT_MAX, disc.imageKB);
    // Taking the huge extent count from the free blocks gives a result far below the int range, so
    // it is held at INT_MIN.
    EXPECT_EQ(INT_MIN, disc.blocksRemaining);
    // The session offset makes the next percentage the base. That base is 100.5, so the span up to
    // 100 is negative, and the 401 digits that follow exceed the largest double, about 1.8e308.
    // The answer must still be 0, not a NaN or an infinity.
    out.parse("x -C 0,10");
    out.parse("100.5% done"); // the base
    out.parse("7" + std::string(400, '9') + ".5% done");
    EXPECT_DOUBLE_EQ(0, out.percent());
    EXPECT_EQ(G::KBytes, out.parse("-99999999999999999999 kB"));
    // About -1e20 lies below the 64-bit minimum of roughly -9.2e18, so the figure is held at that
    // minimum.
    EXPECT_EQ(LLONG_MIN, out.kbytes());
}

} // namespace
