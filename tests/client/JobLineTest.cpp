// The lines of a job as the client reads them: every kind, the writer status lines with
// type names that hold blanks, the "W" prefix, and lines the client does not know.
#include "protocol/JobLine.h"

#include <gtest/gtest.h>

namespace {

// Each row goes through JobLine::parse once, and its kind, step, text and number are compared, so
// a field that a line does not carry is checked to hold its neutral value as well.
TEST(JobLine, EveryKindOfLine)
{
    // text is what remains after the leading word, or after code and writer for a refusal; a line
    // whose start is not recognised keeps its whole text. step is NoStep unless kind is Step, and
    // number is 0 where no figure was read.
    struct Case {
        const char* line;
        JobLine::Kind kind;
        JobLine::StepKind step;
        const char* text;
        double number;
    };
    // Track hints become a percentage: 3 of 10 gives 30, and 12 of 10 is held at 100. A total of 0
    // cannot be divided by, and a unit after the total breaks the pattern, so both stay Detail
    // with number 0. A percentDone without a figure is Unknown, yet its text still loses the HINT.
    const Case cases[] = {
        {"OK cdrecord success", JobLine::Ok, JobLine::NoStep, "cdrecord success", 0},
        {"OK ", JobLine::Ok, JobLine::NoStep, "", 0},
        {"OK", JobLine::Ok, JobLine::NoStep, "", 0},
        {"ERR verify errors", JobLine::Err, JobLine::NoStep, "verify errors", 0},
        {"HINT writer reserved", JobLine::Step, JobLine::WriterReserved, "writer reserved", 0},
        {"HINT CD detected", JobLine::Step, JobLine::MediumDetected, "CD detected", 0},
        {"HINT making image", JobLine::Step, JobLine::MakingImage, "making image", 0},
        {"HINT image ready", JobLine::Step, JobLine::ImageReady, "image ready", 0},
        {"HINT cdrecord started", JobLine::Step, JobLine::Writing, "cdrecord started", 0},
        {"HINT growisofs started", JobLine::Step, JobLine::Writing, "growisofs started", 0},
        {"HINT fixating", JobLine::Step, JobLine::Fixating, "fixating", 0},
        {"HINT CD was closed", JobLine::Step, JobLine::Closed, "CD was closed", 0},
        {"HINT verifying", JobLine::Step, JobLine::Verifying, "verifying", 0},
        {"HINT blanking TOC", JobLine::Step, JobLine::BlankingTOC, "blanking TOC", 0},
        {"HINT percentDone 42.500000", JobLine::Percent, JobLine::NoStep, "percentDone 42.500000",
            42.5},
        {"HINT percentDone 7", JobLine::Percent, JobLine::NoStep, "percentDone 7", 7},
        {"HINT percentDone x", JobLine::Unknown, JobLine::NoStep, "percentDone x", 0},
        {"HINT rank 2", JobLine::Rank, JobLine::NoStep, "rank 2", 2},
        {"HINT capacity 700 650 600", JobLine::Detail, JobLine::NoStep, "capacity 700 650 600", 0},
        {"HINT Track 01: 3 of 10", JobLine::Percent, JobLine::NoStep, "Track 01: 3 of 10", 30},
        {"HINT Track 02: 12 of 10", JobLine::Percent, JobLine::NoStep, "Track 02: 12 of 10", 100},
        {"HINT Track 01: 3 of 0", JobLine::Detail, JobLine::NoStep, "Track 01: 3 of 0", 0},
        {"HINT Track 01: 3 of 10 MB", JobLine::Detail, JobLine::NoStep, "Track 01: 3 of 10 MB", 0},
        {"HINT mkisofs: Joliet tree sort failed.", JobLine::Reason, JobLine::NoStep,
            "mkisofs: Joliet tree sort failed.", 0},
        {"INFO Please insert a CD-R!", JobLine::Info, JobLine::NoStep, "Please insert a CD-R!", 0},
        {"CDRECORD Track 01: 1 of 2 MB", JobLine::ToolOutput, JobLine::NoStep,
            "Track 01: 1 of 2 MB", 0},
        {"MKISOFS 10.00% done", JobLine::ToolOutput, JobLine::NoStep, "10.00% done", 0},
        {"Pyxverify 3 MB, 1", JobLine::ToolOutput, JobLine::NoStep, "3 MB, 1", 0},
        {"902 W1 medium is blank -> eject", JobLine::Refused, JobLine::NoStep,
            "medium is blank -> eject", 0},
        {"SOMETHING new", JobLine::Unknown, JobLine::NoStep, "SOMETHING new", 0},
        {"", JobLine::Unknown, JobLine::NoStep, "", 0},
        {"199 garbage", JobLine::Unknown, JobLine::NoStep, "199 garbage", 0},
    };
    // The checks do not stop at a failure, so one run reports every wrong row, each named by its
    // input line.
    for (const Case& c : cases) {
        JobLine line = JobLine::parse(c.line);
        EXPECT_EQ(c.kind, line.kind) << c.line;
        EXPECT_EQ(c.step, line.step) << c.line;
        EXPECT_EQ(c.text, line.text) << c.line;
        EXPECT_DOUBLE_EQ(c.number, line.number) << c.line;
    }
    // The table has no columns for code and writer, so they are checked here: "905 W3" must give
    // 905 and 3. The quotes inside the message must not disturb either.
    JobLine refused = JobLine::parse("905 W3 invalid user ID \"x\" -> eject");
    EXPECT_EQ(905, refused.code);
    EXPECT_EQ(3, refused.writerIndex);
}

// The type name may hold blanks, so its end can only be told from the state, percentage or time
// that follows it.
TEST(JobLine, WriterStatusLines)
{
    // -1 marks a number the line does not give, which keeps a missing percentage apart from a real
    // 0%, and a missing prefix apart from W0. An absent holder is an empty string.
    struct Case {
        const char* line;
        int writerIndex;
        int number;
        const char* type;
        const char* state;
        int percent;
        const char* holder;
        int reservedSeconds;
    };
    // Times become seconds: 00:08:30 is 8 * 60 + 30 = 510. "creating image" is one state of two
    // words, so the type before it is just "A B". With a percentage but no state word the state is
    // "busy", and of the two blanks before 77% one stays in the type, "X ".
    const Case cases[] = {
        {"199 1 PYXSIM CD-RW 52x free", -1, 1, "PYXSIM CD-RW 52x", "free", -1, "", -1},
        {"199 W0 2 PYXSIM DVD writer writing 40%", 0, 2, "PYXSIM DVD writer", "writing", 40, "",
            -1},
        {"199 3 A B creating image 0%", -1, 3, "A B", "creating image", 0, "", -1},
        {"199 1 PYXSIM CD-RW reserved 00:08:30", -1, 1, "PYXSIM CD-RW", "reserved", -1, "", 510},
        {"199 1 PYXSIM CD-RW reserved by bob@10.0.0.2 01:00:00", -1, 1, "PYXSIM CD-RW", "reserved",
            -1, "bob@10.0.0.2", 3600},
        {"199 2 X  77%", -1, 2, "X ", "busy", 77, "", -1},
        {"199 4 T verifying 100%", -1, 4, "T", "verifying", 100, "", -1},
    };
    for (const Case& c : cases) {
        JobLine line = JobLine::parse(c.line);
        // The writerLine checks below mean something only for a Writer line, so another kind ends
        // the test here.
        ASSERT_EQ(JobLine::Writer, line.kind) << c.line;
        EXPECT_EQ(c.writerIndex, line.writerIndex) << c.line;
        EXPECT_EQ(c.number, line.writerLine.number) << c.line;
        EXPECT_EQ(c.type, line.writerLine.type) << c.line;
        EXPECT_EQ(c.state, line.writerLine.state) << c.line;
        EXPECT_EQ(c.percent, line.writerLine.percent) << c.line;
        EXPECT_EQ(c.holder, line.writerLine.holder) << c.line;
        EXPECT_EQ(c.reservedSeconds, line.writerLine.reservedSeconds) << c.line;
    }
    // A status line that fits only in part must become Unknown as a whole: a number that is not
    // one, nothing after the number, time fields of one digit, and percentages with no digits or
    // with a letter among them.
    const char* const broken[] = {"199 x free", "199 1", "199 1 T reserved 1:2:3",
        "199 1 T writing %", "199 1 T writing 4x%"};
    for (const char* text : broken)
        EXPECT_EQ(JobLine::Unknown, JobLine::parse(text).kind) << text;
}

} // namespace
