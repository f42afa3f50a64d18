// cdrecord's line rules over canned lines: the shapes that Debian's wodim prints (from
// the format strings of its binary), the lines of the drive simulator, and bad input.
#include "parsers/CdrecordOutput.h"

#include "foundation/Clock.h"

#include <gtest/gtest.h>

#include <climits>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs canned cdrecord output through CdrecordOutput line by line and checks the facts it gathers.
// Feed owns the parser and the DiscInfo it fills, and stops at the first line whose verdict is not
// Go. Most tests are tables: runTable() builds a Feed for each case and hands it to the case's
// check, while the stop rules have a table of their own that compares verdict, message and line
// index. Times are exact because the parser is created at Now and reads its lines with a clock
// that is 10 seconds ahead.
typedef CdrecordOutput::Verdict Verdict;
// A fixed time, so that expected times can be written as sums. The offset of LaterClock tells a
// time taken at creation from one taken while a line is read.
const time_t Now = 1000000;

// The lines of a run are read 10 seconds after the parser was made.
class LaterClock : public Clock {
public:
    time_t now() const override { return Now + 10; }
};

// The lines of a run fed to a fresh parser, up to the first line that ends the run.
struct Feed {
    // The parser writes into this record through the pointer it got at construction, so a Feed
    // must stay where it was built. Declared before the parser, it is also destroyed after it.
    DiscInfo disc;
    std::unique_ptr<CdrecordOutput> out;
    // Keeps these values when there are no lines at all, and stoppedAt stays -1 as long as no line
    // ends the run.
    Verdict verdict = {Verdict::Go, nullptr};
    int stoppedAt = -1; // index of the line that ended the run

    // Everything happens in the constructor: the finished object is the result of the run. The
    // overburn setting is made before the first line so that it holds for the whole run.
    Feed(const std::vector<std::string>& lines, bool withDisc = true, bool ignoreMayNotFit = false)
    {
        out.reset(new CdrecordOutput(withDisc ? &disc : nullptr, Now));
        out->setIgnoreMayNotFit(ignoreMayNotFit);
        for (size_t i = 0; i < lines.size(); i++) {
            verdict = out->parse(lines[i], LaterClock());
            if (verdict.action != Verdict::Go) {
                // Later lines are not fed, so the facts are those known at the moment of the stop.
                stoppedAt = (int)i;
                return;
            }
        }
    }
    std::string error() const { return out->errorText() ? out->errorText()->cText() : "<none>"; }
    // The same for the latest failure, where error() gives the first one.
    std::string lastError() const
    {
        return out->lastErrorText() ? out->lastErrorText()->cText() : "<none>";
    }
};

// The check receives the Feed after its last line, so it sees the end state and not the steps on
// the way.
struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::function<void(const Feed&)> check;
};

// The verdict is not compared here, so a case that is meant to end its run belongs in
// LinesThatEndTheRun.
void runTable(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        // Adds the case name to a failure message, which would otherwise point only into a shared
        // lambda.
        SCOPED_TRACE(c.name);
        Feed run(c.lines);
        c.check(run);
    }
}

// What the simulator's test-unit-ready prints for a drive without a medium.
std::vector<std::string> noMedium(int qual, const char* tray)
{
    char code[120];
    // Only the qualifier and the tray word vary: 1 goes with closed, 2 with open.
    snprintf(code, sizeof code,
        "Sense Code: 0x3A Qual 0x%02X (medium not present - tray %s) Fru 0x0", qual, tray);
    // Two commands in a row: test unit ready (00) fails with sense data, then mode sense (5A)
    // succeeds. Its third data byte repeats the tray state, 71 for open and 70 for closed. The
    // text in the local buffer is copied into a string of the returned vector.
    return {"Executing 'test unit ready' command on Bus 0 Target 0, Lun 0 timeout 40s",
        "CDB:  00 00 00 00 00 00", "status: 0x2 (CHECK CONDITION)",
        "Sense Bytes: 70 00 02 00 00 00 00 0A 00 00 00 00 3A 01 00 00",
        "Sense Key: 0x2 Not Ready, Segment 0", code, "Sense flags: Blk 0 (not valid) ",
        "cmd finished after 0.001s timeout 40s",
        "Executing 'mode sense g1' command on Bus 0 Target 0, Lun 0 timeout 40s",
        "CDB:  5A 00 2A 00 00 00 00 00 1C 00",
        qual == 2 ? "Mode Sense Data 00 1E 71 00 00 00 00 00 2A 14 3F 37 F1 77 29 23"
                  : "Mode Sense Data 00 1E 70 00 00 00 00 00 2A 14 3F 37 F1 77 29 23",
        "cmd finished after 0.000s timeout 40s"};
}

// Facts that a single line states. For the erasable flag the last line wins, whichever order the
// two come in, so the parser must not take "Is not erasable" for "Is erasable".
TEST(CdrecordOutputTest, MediumFacts)
{
    runTable({
        {"blocks line of wodim",
            {"Blocks total: 359849 Blocks current: 359849 Blocks remaining: 330239"},
            [](const Feed& r) {
                // The line's three counts go to total, free and remaining in that order; "current"
                // is the free count.
                EXPECT_EQ(359849, r.disc.blocksTotal);
                EXPECT_EQ(359849, r.disc.blocksFree);
                EXPECT_EQ(330239, r.disc.blocksRemaining);
                EXPECT_EQ(CdrecordOutput::BlocksLine, r.out->lineKind());
            }},
        {"a blocks line cut short is another line", {"Blocks total: 359849 Blocks current: 359849"},
            [](const Feed& r) {
                // The line matches as a whole or not at all: with the third count missing, not
                // even the first two are stored.
                EXPECT_EQ(0, r.disc.blocksTotal);
                EXPECT_EQ(CdrecordOutput::OtherLine, r.out->lineKind());
            }},
        {"sector size, manufacturer index", {"Current Secsize: 2352", "Manuf. index: 3"},
            [](const Feed& r) {
                EXPECT_EQ(2352, r.disc.sectorSize);
                EXPECT_EQ(3, r.disc.manufIndex);
            }},
        {"erasable then not", {"  Is erasable", "  Is not erasable"},
            [](const Feed& r) { EXPECT_EQ(0, r.disc.erasable); }},
        {"not erasable then erasable", {"  Is not erasable", "  Is erasable"},
            [](const Feed& r) { EXPECT_EQ(1, r.disc.erasable); }},
        {"table of contents and session offset unreadable",
            {"cdrecord-dummy: Cannot read TOC header",
                "cdrecord-dummy: Cannot read session offset"},
            [](const Feed& r) {
                EXPECT_TRUE(r.out->cannotReadToc());
                EXPECT_TRUE(r.out->cannotReadSessionOffset());
            }},
        {"TOC/PMA alone", {"wodim: Cannot read TOC/PMA"},
            [](const Feed& r) { EXPECT_TRUE(r.out->cannotReadToc()); }},
        {"fixation starts; its time line is no start", {"Fixating time:   25.123s"},
            [](const Feed& r) { EXPECT_FALSE(r.out->fixating()); }},
        {"fixating", {"Fixating..."}, [](const Feed& r) { EXPECT_TRUE(r.out->fixating()); }},
    });
}

// Sense lines belong to the command of the last CDB line, and each operation code has its own
// record. A command that finishes without sense data counts as a success. In the mode sense case
// the third byte 00 leaves the tray unknown, 71 sets it to open, and the later 70 no longer
// changes it.
TEST(CdrecordOutputTest, SenseRecordsPerCommand)
{
    std::vector<std::string> closed = noMedium(1, "closed");
    std::vector<std::string> open = noMedium(2, "open");
    // A different command from the one in noMedium(), so that first and last failure can be told
    // apart by code and by text.
    std::vector<std::string> blankFails = {"CDB:  A1 11 00 00 00 00 00 00 00 00 00 00",
        "Sense Key: 0x5 Illegal Request, Segment 0",
        "Sense Code: 0x30 Qual 0x05 (cannot write medium - incompatible format) Fru 0x0",
        "cmd finished after 0.001s timeout 40s"};
    std::vector<std::string> twoFailures = blankFails;
    // The order matters: the failed A1 command comes first, the failed unit check second.
    twoFailures.insert(twoFailures.end(), closed.begin(), closed.end());
    runTable({
        {"closed empty tray", closed,
            [](const Feed& r) {
                EXPECT_TRUE(r.out->mediumNotPresent());
                EXPECT_TRUE(r.out->mediumAbsent());
                EXPECT_TRUE(r.out->trayClosed());
                EXPECT_FALSE(r.out->noMediumTrayOpen());
                EXPECT_FALSE(r.out->unitReady());
                const CdrecordOutput::Command& tur = r.out->command(CdrecordOutput::TestUnitReady);
                // Key, code and qualifier are stored separately, parsed as hexadecimal from the
                // two sense lines.
                EXPECT_EQ(2, tur.senseKey);
                EXPECT_EQ(0x3A, tur.senseCode);
                EXPECT_EQ(1, tur.senseQual);
                // "cmd finished" also follows a failed command, so it must not count as a success
                // once sense data was seen.
                EXPECT_EQ(0, tur.okCount);
                EXPECT_EQ("medium not present - tray closed", r.error());
                // The last CDB line was 5A, so it is the current command, and it finished without
                // sense data.
                EXPECT_EQ(0x5A, r.out->currentCommand());
                EXPECT_EQ(1, r.out->command(0x5A).okCount);
            }},
        {"open tray", open,
            [](const Feed& r) {
                EXPECT_TRUE(r.out->noMediumTrayOpen());
                EXPECT_FALSE(r.out->trayClosed());
            }},
        {"unit ready", {"CDB:  00 00 00 00 00 00", "cmd finished after 0.000s timeout 40s"},
            [](const Feed& r) {
                // Ready takes a unit check that finished without sense data; a CDB line alone does
                // not show it.
                EXPECT_TRUE(r.out->unitReady());
                EXPECT_EQ(CdrecordOutput::NoCommand, r.out->firstFailed());
                EXPECT_EQ("<none>", r.error());
                EXPECT_EQ("<none>", r.lastError());
            }},
        {"becoming ready",
            {"CDB:  00 00 00 00 00 00", "Sense Key: 0x2 Not Ready, Segment 0",
                "Sense Code: 0x04 Qual 0x01 (logical unit is in process of becoming ready) Fru 0x0",
                "cmd finished after 0.001s timeout 40s"},
            [](const Feed& r) {
                // Sense key 2 is the same as for a missing medium; it is code 04 with qualifier 1
                // that tells a drive still starting up from an empty one.
                EXPECT_TRUE(r.out->becomingReady());
                EXPECT_FALSE(r.out->mediumNotPresent());
                EXPECT_FALSE(r.out->unitReady());
                EXPECT_EQ("logical unit is in process of becoming ready", r.error());
            }},
        {"first and last failed command", twoFailures,
            [](const Feed& r) {
                // The first failure stays put while the last one moves on, so the original cause
                // can still be reported after follow-up errors.
                EXPECT_EQ(0xA1, r.out->firstFailed());
                EXPECT_EQ(0x00, r.out->lastFailed());
                EXPECT_EQ("cannot write medium - incompatible format", r.error());
                EXPECT_EQ("medium not present - tray closed", r.lastError());
            }},
        {"sense text cut to 44 characters",
            {"CDB: 2A",
                "Sense Code: 0x0C Qual 0x00 (write error - a text much longer than forty-four "
                "characters) Fru 0x0"},
            [](const Feed& r) {
                // The limit applies to the text between the parentheses: "write error - a text
                // much longer than " has 38 characters, and "forty-" makes it 44.
                EXPECT_EQ("write error - a text much longer than forty-", r.error());
            }},
        {"sense text of exactly 44 characters",
            {"CDB: 2A", "Sense Code: 0x0C Qual 0x00 (" + std::string(44, 'x') + ")"},
            [](const Feed& r) { EXPECT_EQ(std::string(44, 'x'), r.error()); }},
        {"no parentheses, or the closing one first: empty text",
            {"CDB: 2A", "Sense Code: 0x0C Qual 0x00 ) (unclosed"},
            [](const Feed& r) {
                EXPECT_EQ(0x2A, r.out->firstFailed());
                EXPECT_EQ("", r.error());
            }},
        {"sense lines without a command change nothing",
            {"Sense Key: 0x2 Not Ready, Segment 0",
                "Sense Code: 0x3A Qual 0x01 (medium not present - tray closed)",
                "cmd finished after 0.001s timeout 40s"},
            [](const Feed& r) {
                // With no CDB line before them there is no record to write to, so even a plain
                // "medium not present" is ignored.
                EXPECT_EQ(CdrecordOutput::NoCommand, r.out->firstFailed());
                EXPECT_EQ(CdrecordOutput::NoCommand, r.out->lastFailed());
                EXPECT_FALSE(r.out->mediumAbsent());
                // A sense key of -1 means that none was reported.
                EXPECT_EQ(-1, r.out->command(0).senseKey);
                EXPECT_EQ("<none>", r.error());
            }},
        {"an operation code above 0xFF selects no command",
            {"CDB: 00", "CDB: 1FF", "Sense Code: 0x3A Qual 0x01 (x)", "cmd finished"},
            [](const Feed& r) {
                // The bad code also ends the selection of 00. Otherwise the sense line and the
                // finish after it would be credited to the earlier, valid command.
                EXPECT_EQ(CdrecordOutput::NoCommand, r.out->currentCommand());
                EXPECT_EQ(CdrecordOutput::NoCommand, r.out->firstFailed());
                EXPECT_FALSE(r.out->unitReady());
            }},
        {"negative and overflowing codes select no command",
            {"CDB: -1", "Sense Code: 1 Qual 1", "CDB: FFFFFFFFFFFFFFFFFFFF",
                "Sense Code: 1 Qual 1"},
            [](const Feed& r) { EXPECT_EQ(CdrecordOutput::NoCommand, r.out->firstFailed()); }},
        {"a new CDB line clears the command's record",
            {"CDB: 00", "Sense Key: 0x2", "Sense Code: 0x3A Qual 0x01 (gone)", "CDB: 00",
                "cmd finished"},
            [](const Feed& r) {
                // The second unit check starts with an empty record, so the old sense data no
                // longer counts and its clean finish makes the unit ready.
                EXPECT_FALSE(r.out->mediumNotPresent());
                EXPECT_TRUE(r.out->unitReady());
                EXPECT_EQ("", r.error()); // still the first failure, its text cleared
            }},
        {"the tray from mode sense only while unknown, and only for a positive byte",
            {"Mode Sense Data 00 1E 00", "Mode Sense Data 00 1E 71", "Mode Sense Data 00 1E 70"},
            [](const Feed& r) { EXPECT_EQ(CdrecordOutput::TrayOpen, r.out->trayState()); }},
    });
}

// Some lines fail the run at once, others only set a condition that is judged at the count-down,
// the last moment before real writing starts.
TEST(CdrecordOutputTest, LinesThatEndTheRun)
{
    // The expected message is null and the index -1 for a run that goes through to its end.
    struct StopCase {
        const char* name;
        std::vector<std::string> lines;
        bool ignoreMayNotFit;
        Verdict::Action action;
        const char* message;
        int stoppedAt;
    };
    // The parser learns from this line whether the session is a multi-session one; the count-down
    // rule needs that answer together with the blocks line.
    const std::string multi =
        "Starting to write CD/DVD at speed  16.0 in real TAO mode for multi session.";
    const std::string single =
        "Starting to write CD/DVD at speed   4.0 in real SAO mode for single session.";
    // This line triggers the check, which is why the stopping cases expect index 2 and not the
    // index of the warning or the blocks line.
    const std::string lastChance = "Last chance to quit, starting real write in    9 seconds.";
    // The pair 11249 and 11250 fixes the limit: a multi-session run needs at least 11250 remaining
    // blocks. A single session passes even with 10 blocks left. StopAndFail is expected at the
    // count-down, plain Fail for the lines that report an error themselves.
    const StopCase cases[] = {
        {"may not fit, then the count-down",
            {"WARNING: Data may not fit on current disk.", "Track 01: data 57 MB", lastChance},
            false, Verdict::StopAndFail, "may not fit", 2},
        {"may not fit with overburning allowed",
            {"WARNING: Data may not fit on current disk.", single, lastChance}, true, Verdict::Go,
            nullptr, -1},
        {"multi-session with 11249 blocks left",
            {"Blocks total: 359849 Blocks current: 20000 Blocks remaining: 11249", multi,
                lastChance},
            false, Verdict::StopAndFail, "restartWithoutMulti", 2},
        {"multi-session with 11250 blocks left",
            {"Blocks total: 359849 Blocks current: 20000 Blocks remaining: 11250", multi,
                lastChance},
            false, Verdict::Go, nullptr, -1},
        {"single session with few blocks left",
            {"Blocks total: 359849 Blocks current: 20000 Blocks remaining: 10", single, lastChance},
            false, Verdict::Go, nullptr, -1},
        {"first writable address", {"wodim: Cannot read first writable address"}, false,
            Verdict::Fail, "can't read first writable address", 0},
        {"reload request without its newline", {"Re-load disk and hit <CR>"}, false, Verdict::Fail,
            "Hardware error. Try again!", 0},
        {"high speed medium", {"Trying to use high speed medium on low speed writer."}, false,
            Verdict::Fail, "Trying to use high speed medium on low speed writer.", 0},
        // The blocks line is the first rule: it wins over a text it happens to contain.
        {"first rule wins",
            {"Blocks total: 1 Blocks current: 1 Blocks remaining: 1 Cannot read first writable "
             "address"},
            false, Verdict::Go, nullptr, -1},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        Feed run(c.lines, true, c.ignoreMayNotFit);
        EXPECT_EQ(c.action, run.verdict.action);
        // Compares the characters, not the pointers, and takes two null pointers as equal, which
        // the Go cases rely on.
        EXPECT_STREQ(c.message, run.verdict.message);
        EXPECT_EQ(c.stoppedAt, run.stoppedAt);
    }
    // Without a medium record the multi-session check has nothing to go on.
    Feed noDisc(
        {"Blocks total: 9 Blocks current: 9 Blocks remaining: 0", multi, lastChance}, false);
    // With a record, 0 remaining blocks in a multi-session run would be below the limit and stop
    // it.
    EXPECT_EQ(Verdict::Go, noDisc.verdict.action);
    // The warning alone reads as the error of a run that failed without sense data.
    Feed warned({"WARNING: Data may not fit on current disk."});
    EXPECT_EQ("may not fit", warned.error());
    Feed allowed({"WARNING: Data may not fit on current disk."}, true, true);
    // The same warning leaves no error text once overburning is allowed.
    EXPECT_EQ("<none>", allowed.error());
}

// Megabytes come from the track lines, times from the blocks line and the "Starting to write"
// line. The expected times repeat the integer divisions step by step, since a different order of
// rounding would give other seconds.
TEST(CdrecordOutputTest, ProgressAndEstimate)
{
    runTable({
        {"tracks announced and written",
            {"Track 01: data  300 MB        ", "Track 02: audio   30 MB (03:00.00) nopreemp",
                "Track 01:  100 of  300 MB written (fifo  97%) [buf  99%]  16.0x.",
                "Track 01:  300 of  300 MB written (fifo 100%) [buf  99%]  16.0x.",
                "Track 02:    0 of   30 MB written (fifo  88%) [buf  99%]  16.0x.",
                "Track 02:   12 of   30 MB written (fifo  90%) [buf  99%]  16.0x."},
            [](const Feed& r) {
                int written, total;
                r.out->getProgress(&written, &total);
                // The finished track 1 plus the current track: 300 + 12. The total of 330 comes
                // from the two announced sizes, 300 + 30.
                EXPECT_EQ(312, written);
                EXPECT_EQ(330, total);
                // A track moves into the done sum when its written size reaches its full size; the
                // current figure then starts again with the next track.
                EXPECT_EQ(300, r.out->mbDone());
                EXPECT_EQ(12, r.out->mbCurrent());
                EXPECT_EQ(90, r.out->fifo());
                EXPECT_EQ(CdrecordOutput::ProgressLine, r.out->lineKind());
            }},
        {"track 1 complete", {"Track 01:  300 of  300 MB written (fifo 100%)"},
            [](const Feed& r) {
                // Completed megabytes must leave the current figure, or the track would be counted
                // twice.
                EXPECT_EQ(300, r.out->mbDone());
                EXPECT_EQ(0, r.out->mbCurrent());
            }},
        {"progress without the fifo figure keeps the last one",
            {"Track 01:   10 of  300 MB written (fifo  50%)", "Track 01:   11 of  300 MB written"},
            [](const Feed& r) {
                // Only the megabytes are updated; the fifo level stays at the 50 of the line
                // before.
                EXPECT_EQ(50, r.out->fifo());
                EXPECT_EQ(11, r.out->mbCurrent());
            }},
        {"an unknown-length track is no progress line",
            {"Track 01:   12 MB written (fifo 100%) [buf  99%]  16.0x."},
            [](const Feed& r) { EXPECT_EQ(CdrecordOutput::OtherLine, r.out->lineKind()); }},
        {"the sizes do not wrap",
            {"Track 01: data 2147483647 MB", "Track 02: data 5 MB",
                "Track 01: 2147483647 of 2147483647 MB written", "Track 02: 5 of 5 MB written"},
            [](const Feed& r) {
                int written, total;
                r.out->getProgress(&written, &total);
                // Both sums would pass INT_MAX by 5 and have to stop there, as signed overflow is
                // undefined.
                EXPECT_EQ(INT_MAX, written);
                EXPECT_EQ(INT_MAX, total);
            }},
        {"estimate on an empty medium",
            {"Blocks total: 359849 Blocks current: 359849 Blocks remaining: 330239",
                "Starting to write CD/DVD at speed  16.0 in real TAO mode for multi session."},
            [](const Feed& r) {
                EXPECT_EQ(16, r.disc.writeSpeed);
                EXPECT_EQ(0, r.disc.singleSession);
                // The start is the clock's time at the "Starting to write" line, not the time the
                // parser was created.
                EXPECT_EQ(Now + 10, r.out->writeStart());
                // To write are 359849 - 330239 = 29610 blocks, plus 11250 because the medium is
                // empty (total equals current). 40860 / 75 = 544 seconds at single speed, / 16 =
                // 34, and 9 more for the count-down: 43 seconds after the start.
                EXPECT_EQ(Now + 10 + ((29610 + 11250) / 75) / 16 + 9, r.out->writeEnd());
                // Here 11250 / 75 = 150, / 16 = 9, then 9 * 35 * 4 / 100 = 12 seconds.
                EXPECT_EQ(((11250 / 75) / 16) * 35 * 4 / 100, r.out->fixationEstimate());
                EXPECT_EQ(Now, r.out->createdAt());
            }},
        {"estimate for a later session on an erasable medium at speed 0",
            {"Blocks total: 359849 Blocks current: 200000 Blocks remaining: 100000",
                "  Is erasable",
                "Starting to write CD/DVD at speed   0.0 in real TAO mode for single session."},
            [](const Feed& r) {
                // Speed 0 is raised to 1, as the estimate divides by the speed.
                EXPECT_EQ(1, r.disc.writeSpeed);
                EXPECT_EQ(1, r.disc.singleSession);
                // Current is below total, so the medium already holds data and the extra is 6750
                // blocks instead of 11250: 106750 / 75 = 1423 seconds, plus 9.
                EXPECT_EQ(Now + 10 + (100000 + 6750) / 75 + 9, r.out->writeEnd());
                // 90 * 55 * 4 / 100 = 198 seconds, with 55 in place of the 35 of the first
                // estimate.
                EXPECT_EQ((6750 / 75) * 55 * 4 / 100, r.out->fixationEstimate());
            }},
        {"counts that make no sense put the end no earlier than 9 seconds after the start",
            {"Blocks total: 5 Blocks current: -2147483648 Blocks remaining: 2147483647",
                "Starting to write CD/DVD at speed -3 in real TAO mode for single session."},
            [](const Feed& r) {
                EXPECT_EQ(1, r.disc.writeSpeed);
                // Current minus remaining is far below zero and would overflow an int. It counts
                // as no blocks, which leaves 6750 / 75 = 90 seconds and the 9 of the count-down.
                EXPECT_EQ(Now + 10 + 6750 / 75 + 9, r.out->writeEnd());
            }},
        {"before writing starts", {},
            [](const Feed& r) {
                // Until writing starts, both times are the creation time and the fixation estimate
                // is its default.
                EXPECT_EQ(Now, r.out->writeStart());
                EXPECT_EQ(Now, r.out->writeEnd());
                EXPECT_EQ(CdrecordOutput::DefaultFixationSeconds, r.out->fixationEstimate());
            }},
    });
}

// Every line of the wodim shapes, as a frontend reads them (a line ends at "\n", "\r"
// or a backspace), in one run: no line ends the run and the facts come out.
TEST(CdrecordOutputTest, RealShapesInOneRun)
{
    // Binary mode keeps each "\r" as it is in the file. REAL_TOOLS_DIR must be a string literal
    // set by the build, because it is joined to the file name at compile time.
    std::ifstream in(REAL_TOOLS_DIR "/cdrecord-formatstring-lines.txt", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\b') {
            // Searching backwards from position 0 can only match at the start, so this drops
            // comment lines of the file. Empty lines between two line ends are kept and parsed
            // too.
            if (line.rfind("#", 0) != 0 && line.find("Last chance") == std::string::npos)
                lines.push_back(line); // the count-down is a stop rule of its own test
            line.clear();
        } else {
            // A rest after the last line end never reaches the parser, so the file has to end with
            // one of the three characters.
            line += c;
        }
    }
    Feed run(lines);
    // The run holds the may-not-fit warning and still goes through, because the warning stops a
    // run only at the count-down.
    EXPECT_EQ(Verdict::Go, run.verdict.action);
    EXPECT_EQ(330239, run.disc.blocksRemaining);
    EXPECT_EQ(2048, run.disc.sectorSize);
    EXPECT_EQ(1, run.disc.erasable);
    EXPECT_EQ(3, run.disc.manufIndex);
    EXPECT_EQ(4, run.disc.writeSpeed);
    EXPECT_EQ(1, run.disc.singleSession);
    EXPECT_TRUE(run.out->fixating());
    EXPECT_TRUE(run.out->mayNotFit());
    EXPECT_TRUE(run.out->mediumNotPresent());
    EXPECT_TRUE(run.out->trayClosed());
    int written, total;
    run.out->getProgress(&written, &total);
    EXPECT_EQ(57, written);
    EXPECT_EQ(87, total);
}

TEST(CdrecordOutputTest, BadInputIsHarmless)
{
    // Overlong, cut short, overflowing and binary lines in one run. Strings with zero bytes are
    // given with their length, since a plain literal would end at the first zero.
    std::vector<std::string> lines = {
        std::string(100000, 'x'),
        std::string(5000, '(') + ")",
        std::string("CDB:\0 00", 8),
        "Sense Code: 0x3A Qual",
        "Sense Code:",
        "CDB",
        "Track 01: data",
        "Track 99999999999999: 99999999999999 of 99999999999999 MB written (fifo 99999999999999",
        "Blocks total: -1 Blocks current: 99999999999999999 Blocks remaining: -99999999999999999",
        "Mode Sense Data FFFFFFFFFF FFFFFFFFFF -FFFFFFFFFF",
        std::string("\xff\xfe\x80\x01\x7f\0\0", 7),
        "",
    };
    // Each byte value as a line of its own. The counter is an int because an 8-bit one could never
    // reach 256.
    for (int c = 0; c < 256; c++)
        lines.push_back(std::string(1, (char)c));
    Feed run(lines);
    // Feed stops at the first other verdict, so Go at the end shows that all lines were parsed.
    EXPECT_EQ(Verdict::Go, run.verdict.action);
    EXPECT_EQ(CdrecordOutput::TrayUnknown, run.out->trayState()); // -FFFFFFFFFF is not positive
}

} // namespace
