// Tests of the log: filtering, line format, folding, rotation, reopening, debug
// categories, the in-memory copy and the saved command lines.
#include "foundation/Log.h"

#include "LogCapture.h"
#include "foundation/SystemHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Checks the log through the two places where its lines end up: the file (or standard output) and
// the copy in memory that takeRecent() hands out. The log is one object for the whole process, so
// each test first builds a LogCapture, which opens it on a fresh directory and resets it at the
// end. The fake clock stands still until a test moves it, which lets whole lines be compared, time
// included.
Log& theLog()
{
    return Log::instance();
}

// The time is a plain number padded to six digits: 130509 is LogCapture's default 13:05:09, and 5
// gives 000005, five seconds after midnight. The thread number is the caller's, so the result fits
// only lines logged by the same thread.
std::string prefix(int hhmmss, int level)
{
    char text[64];
    std::snprintf(text, sizeof text, "%06d T%05d L%d ", hhmmss, currentThreadId(), level);
    return text;
}

// Taking the text also cuts the memory back, so a second call does not return the same lines. The
// String belongs to the caller.
std::string recent()
{
    std::unique_ptr<String> r(theLog().takeRecent());
    return r->cText();
}

// Counts line ends, so a cut marker counts as a line as well.
int countLines(const std::string& text)
{
    int n = 0;
    for (char c : text) {
        n += c == '\n';
    }
    return n;
}

} // namespace

TEST(LogTest, LineCarriesTimeThreadAndLevel)
{
    LogCapture log(4);
    theLog().log(4, "Connection 1 accepted");
    EXPECT_EQ(log.read(), prefix(130509, 4) + "Connection 1 accepted\n");
}

TEST(LogTest, NewlinesBecomeBreaksAndBytesStayBytes)
{
    LogCapture log(4);
    theLog().log(4, String::EMPTY + "a\nb" + " \xE4");
    EXPECT_EQ(log.read(), prefix(130509, 4) + "a<br>b \xE4\n");
}

TEST(LogTest, ControlBytesAreWrittenAsEscapes)
{
    LogCapture log(4);
    theLog().log(4, String::EMPTY + "name a\rforged\x1B[2J\tb\x7F\x01!");
    // Carriage return, escape, 7F and 01 become \x and two hex digits; the tab stays as it is.
    EXPECT_EQ(log.read(), prefix(130509, 4) + "name a\\x0Dforged\\x1B[2J\tb\\x7F\\x01!\n");
}

TEST(LogTest, LevelsFilterFileAndMemory)
{
    // The file takes levels up to logLevel. The memory works only with the support form on and has
    // its own limit: with logLevel 3, a line of level 5 is kept there and one of level 6 is not.
    struct Case {
        int logLevel;
        bool supportForm;
        int level;
        bool inFile;
        bool inMemory;
    } cases[] = {
        {3, true, 5, false, true},
        {3, true, 6, false, false},
        {3, true, 3, true, true},
        {3, false, 3, true, false},
        {3, false, 4, false, false},
        {6, false, 6, true, false},
        {1, true, 1, true, true},
    };
    for (const Case& c : cases) {
        LogCapture log(c.logLevel, c.supportForm);
        theLog().log(c.level, "message");
        SCOPED_TRACE(testing::Message()
            << "logLevel " << c.logLevel << " support " << c.supportForm << " level " << c.level);
        EXPECT_EQ(log.contains("message"), c.inFile);
        EXPECT_EQ(recent().find("message") != std::string::npos, c.inMemory);
    }
}

TEST(LogTest, RepeatedLinesAreFolded)
{
    LogCapture log(4);
    for (int i = 0; i < 3; i++) {
        theLog().log(4, "same");
    }
    // Only the first of the three is in the file so far. The count of the other two is written
    // when a different line arrives, and that line has no prefix.
    EXPECT_EQ(log.read(), prefix(130509, 4) + "same\n");
    theLog().log(4, "other");
    EXPECT_EQ(log.read(),
        prefix(130509, 4) + "same\n" + "repeated 2 times\n" + prefix(130509, 4) + "other\n");
}

TEST(LogTest, PrintfFormsUseLevelsThreeAndFour)
{
    LogCapture log(4);
    theLog().logf3("copy %d of %s", 2, "x");
    theLog().logf4("rank %d", 7);
    EXPECT_EQ(log.read(), prefix(130509, 3) + "copy 2 of x\n" + prefix(130509, 4) + "rank 7\n");
}

TEST(LogTest, DebugByCategory)
{
    // A category is logged when the comma-separated list holds its full name, so "thread" does not
    // switch on "threads". At level 9 an empty list is enough.
    struct Case {
        int logLevel;
        const char* categories;
        bool logged;
    } cases[] = {
        {3, "", false},
        {3, "threads", true},
        {3, "process,threads", true},
        {9, "", true},
        {8, "thread", false},
    };
    for (const Case& c : cases) {
        LogCapture log(c.logLevel, false, c.categories);
        EXPECT_EQ(theLog().debugEnabled("threads"), c.logged) << c.categories;
        theLog().debug("threads", "started %d", 5);
        theLog().debug("threads", String::EMPTY + "ended " + 6);
        // Debug lines carry the configured level, not one of their own.
        std::string expected = prefix(130509, c.logLevel) + "threads started 5\n" +
            prefix(130509, c.logLevel) + "threads ended 6\n";
        EXPECT_EQ(log.read(), c.logged ? expected : "")
            << "logLevel " << c.logLevel << " <" << c.categories << ">";
    }
}

TEST(LogTest, RotatesAtTheFirstLineAfterMidnight)
{
    LogCapture log(3, false, "", FakeClock::at(2026, 12, 20, 23, 59, 50));
    theLog().log(3, "before");
    // Moving the clock alone rotates nothing; the next logged line does.
    log.clock().set(FakeClock::at(2026, 12, 21, 0, 0, 5));
    theLog().log(3, "after");
    std::string dated = log.dir() + "/log-20261220.txt";
    // The old file gets the date of the day it covers and a closing line with its own new path.
    // The line that caused the rotation is the first of the new file.
    EXPECT_EQ(
        log.read("log-20261220.txt"), prefix(235950, 3) + "before\n" + "End of " + dated + "\n");
    EXPECT_EQ(log.read(), prefix(5, 3) + "after\n");
}

TEST(LogTest, TakenDatedNamesGetLetters)
{
    LogCapture log(3, false, "", FakeClock::at(2026, 12, 20, 22, 0, 0));
    // An empty file occupies the plain dated name, so the three rotations must move on to the
    // letters a, b and c.
    std::FILE* f = std::fopen((log.dir() + "/log-20261220.txt").c_str(), "w");
    std::fclose(f);
    for (int i = 0; i < 3; i++) {
        log.clock().set(FakeClock::at(2026, 12, 20, 23, 0, 0));
        theLog().log(3, String::EMPTY + "day " + i);
        log.clock().set(FakeClock::at(2026, 12, 21, 1, 0, 0));
        theLog().log(3, String::EMPTY + "night " + i);
        if (i < 2) {
            // Back in time to the evening of the same day, so the next night rotates again.
            theLog().close();
            theLog().open(false);
        }
    }
    EXPECT_NE(log.read("log-20261220.txta").find("day 0"), std::string::npos);
    EXPECT_NE(log.read("log-20261220.txtb").find("day 1"), std::string::npos);
    EXPECT_NE(log.read("log-20261220.txtc").find("day 2"), std::string::npos);
    // Still empty: a rotation must not overwrite or extend a file that is already there.
    EXPECT_EQ(log.read("log-20261220.txt"), "");
}

TEST(LogTest, NoRotationBelowLevelTwoOrOnStandardOutput)
{
    {
        LogCapture log(1, false, "", FakeClock::at(2026, 12, 20, 23, 0, 0));
        theLog().log(1, "evening");
        log.clock().set(FakeClock::at(2026, 12, 21, 1, 0, 0));
        theLog().log(1, "night");
        EXPECT_FALSE(fs::exists(log.dir() + "/log-20261220.txt"));
        EXPECT_TRUE(log.contains("night"));
    }
    {
        LogCapture log(3, false, "", FakeClock::at(2026, 12, 20, 23, 0, 0));
        // Switches the log that LogCapture opened on a file over to standard output; that file
        // must then stay empty.
        theLog().open(true);
        testing::internal::CaptureStdout();
        theLog().log(3, "evening on stdout");
        log.clock().set(FakeClock::at(2026, 12, 21, 1, 0, 0));
        theLog().log(3, "night on stdout");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out,
            prefix(230000, 3) + "evening on stdout\n" + prefix(10000, 3) + "night on stdout\n");
        EXPECT_FALSE(fs::exists(log.dir() + "/log-20261220.txt"));
        EXPECT_EQ(log.read(), "");
    }
}

TEST(LogTest, ReopenStartsANewFileAndRecoversFromAFailedOpen)
{
    LogCapture log(3);
    theLog().log(3, "first");
    // The open file follows its inode, not its name, so without the reopen "second" would land in
    // "old".
    fs::rename(log.dir() + "/log", log.dir() + "/old");
    theLog().reopen();
    theLog().log(3, "second");
    EXPECT_EQ(log.read(), prefix(130509, 3) + "second\n");
    EXPECT_EQ(log.read("old"), prefix(130509, 3) + "first\n");

    fs::remove(log.dir() + "/log");
    // The file was removed, so "third" can be read back only if a new one is open by the time the
    // line is written.
    theLog().requestReopen();
    theLog().log(3, "third");
    EXPECT_EQ(log.read(), prefix(130509, 3) + "third\n");

    // An open that fails keeps nothing until a reopen succeeds.
    std::string sub = log.dir() + "/later";
    // The folder does not exist yet, so the open fails. The support form is on so that the last
    // check can show that the dropped line did not stay in memory either.
    theLog().configure(3, "", true, sub.c_str());
    theLog().open(false);
    theLog().log(3, "dropped");
    fs::create_directory(sub);
    theLog().reopen();
    theLog().log(3, "kept");
    EXPECT_EQ(log.read("later/log"), prefix(130509, 3) + "kept\n");
    EXPECT_EQ(recent().find("dropped"), std::string::npos);
}

TEST(LogTest, StandardOutputIgnoresReopen)
{
    LogCapture log(3);
    theLog().open(true);
    // The directory is still configured, but a reopen must not move the output back to a file.
    theLog().reopen();
    testing::internal::CaptureStdout();
    theLog().log(3, "to stdout");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, prefix(130509, 3) + "to stdout\n");
}

TEST(LogTest, MemoryKeepsHeadCutMarkerAndRecentLines)
{
    struct Case {
        int lines;
        int kept;
        int firstRecent;
        bool cut;
    } cases[] = {
        {200, 200, 0, false},
        {999, 999, 201, false},
        {1000, 601, 601, true},
        {1399, 1000, 601, true},
        {1400, 601, 1001, true},
    };
    for (const Case& c : cases) {
        LogCapture log(1, true);
        for (int i = 1; i <= c.lines; i++) {
            theLog().log(5, String::EMPTY + "line " + i);
        }
        std::string text = recent();
        SCOPED_TRACE(testing::Message() << c.lines << " lines");
        EXPECT_EQ(countLines(text), c.kept);
        EXPECT_EQ(text.find("<-- cut -->") != std::string::npos, c.cut);
        if (c.cut) {
            std::string joint = "line 200\n<-- cut -->\n" + prefix(130509, 5) + "line " +
                std::to_string(c.firstRecent) + "\n";
            EXPECT_NE(text.find(joint), std::string::npos);
            // The line just before the first recent one must be gone, which pins the cut to the
            // exact line.
            EXPECT_EQ(
                text.find("line " + std::to_string(c.firstRecent - 1) + "\n"), std::string::npos);
        }
        EXPECT_NE(text.find("line " + std::to_string(c.lines) + "\n"), std::string::npos);
        // Level 5 is above the file's level: only the memory holds these lines.
        EXPECT_EQ(log.read(), "");
    }
}

TEST(LogTest, TakeRecentCutsBackToTheStartUpHead)
{
    LogCapture log(1, true);
    for (int i = 1; i <= 250; i++) {
        theLog().log(5, String::EMPTY + "line " + i);
    }
    std::string first = recent();
    EXPECT_EQ(countLines(first), 250);
    theLog().log(5, "after taking");
    std::string second = recent();
    EXPECT_EQ(countLines(second), 201);
    EXPECT_EQ(second.find("line 201\n"), std::string::npos);
    EXPECT_NE(second.find("line 200\n" + prefix(130509, 5) + "after taking\n"), std::string::npos);
    // The later cuts count from the head again.
    for (int i = 1; i <= 800; i++) {
        theLog().log(5, String::EMPTY + "more " + i);
    }
    std::string third = recent();
    // The 800th line after the head triggers the cut and leaves 401 to 800: 200 + 1 + 400.
    EXPECT_EQ(countLines(third), 601);
    EXPECT_NE(third.find("line 200\n<-- cut -->\n" + prefix(130509, 5) + "more 401\n"),
        std::string::npos);
}

TEST(LogTest, FirstWaitForARequestEndsTheHead)
{
    LogCapture log(1, true);
    for (int i = 1; i <= 10; i++) {
        theLog().log(5, String::EMPTY + "start " + i);
    }
    // The log goes by the text of this message: it closes the head at 11 lines instead of 200, so
    // a change of wording must be made on both sides.
    theLog().log(5, "waiting for request...");
    for (int i = 1; i <= 800; i++) {
        theLog().log(5, String::EMPTY + "request " + i);
    }
    std::string text = recent();
    EXPECT_NE(
        text.find("waiting for request...\n<-- cut -->\n" + prefix(130509, 5) + "request 401\n"),
        std::string::npos)
        << text.substr(0, 2000);
    EXPECT_EQ(countLines(text), 11 + 1 + 400);
}

TEST(LogTest, MarkErrorKeepsTheLinesUpToTheError)
{
    LogCapture log(1, true);
    for (int i = 1; i <= 300; i++) {
        theLog().log(5, String::EMPTY + "line " + i);
    }
    // Logs the text at level 1, adds a marker line in memory and extends the head up to there. All
    // 300 earlier lines therefore survive the cut that the 800 later ones cause.
    theLog().markError(String::EMPTY + "burn failed");
    EXPECT_TRUE(log.contains(prefix(130509, 1) + "burn failed\n"));
    for (int i = 1; i <= 800; i++) {
        theLog().log(5, String::EMPTY + "later " + i);
    }
    std::string text = recent();
    EXPECT_NE(text.find("line 300\n" + prefix(130509, 1) + "burn failed\n--> error\n<-- cut -->\n" +
                  prefix(130509, 5) + "later 401\n"),
        std::string::npos)
        << text.substr(0, 200);
}

TEST(LogTest, NoFileKeepsNothing)
{
    LogCapture log(5, true);
    theLog().close();
    // Configuring does not open anything, so even the memory, with the support form on, takes no
    // line until open().
    theLog().configure(5, "", true, log.dir().c_str());
    theLog().log(1, "nowhere");
    EXPECT_EQ(recent(), "");
    EXPECT_EQ(log.read(), "");
    // A line discarded without a file is not remembered: the same line, once the file is
    // open, is written and not folded as a repeat.
    theLog().open(false);
    theLog().log(1, "nowhere");
    theLog().log(1, "after");
    EXPECT_EQ(log.read(), prefix(130509, 1) + "nowhere\n" + prefix(130509, 1) + "after\n");
}

TEST(LogTest, SaveLineStrWritesTheWholeBuffer)
{
    LogCapture log(3);
    // The rest of the array is filled with zero bytes, and the dump holds them too: the file has
    // the size of the buffer, not of the text.
    char line[Log::LineStrBytes] = "unknownCommand a b";
    theLog().saveLineStr(line);
    theLog().saveLineStr(line);
    std::vector<fs::path> saved;
    for (const auto& entry : fs::directory_iterator(log.dir() + "/lineStr")) {
        saved.push_back(entry.path());
    }
    // The same command saved twice, at the same time and by the same thread, must still give two
    // files.
    ASSERT_EQ(saved.size(), 2u);
    char pid[32];
    std::snprintf(pid, sizeof pid, "pid%04d.", currentThreadId());
    for (const fs::path& p : saved) {
        EXPECT_EQ(p.filename().string().rfind(pid, 0), 0u) << p;
        EXPECT_EQ(fs::file_size(p), 1024u);
    }
    EXPECT_NE(saved[0], saved[1]);
    std::string content = log.read("lineStr/" + saved[0].filename().string());
    // The text has 18 characters and the 19th is its zero byte. The length is passed explicitly
    // because a string built from the literal alone would stop before that byte.
    EXPECT_EQ(content.substr(0, 19), std::string("unknownCommand a b\0", 19));

    // A log directory that is a file: the dump cannot be created.
    std::string blocked = log.dir() + "/blocked";
    std::fclose(std::fopen(blocked.c_str(), "w"));
    // There is no open() after this, so the log goes on writing to the old file while the dump
    // already uses the new directory. That is why the failure can be read there.
    theLog().configure(3, "", false, blocked.c_str());
    theLog().saveLineStr(line);
    EXPECT_TRUE(log.contains(" L3 saveLineStr(): cannot save lineStr\n")) << log.read();
}

TEST(LogTest, CommandDumpsStopAtTheLimitWithOneLineAMinute)
{
    LogCapture log(3);
    std::string folder = log.dir() + "/lineStr";
    fs::create_directories(folder);
    // Fills the folder to one below the limit. The limit counts the files found there, whatever
    // their names.
    for (int i = 0; i < Log::MaxLineStrFiles - 1; i++) {
        std::fclose(std::fopen((folder + "/old" + std::to_string(i)).c_str(), "w"));
    }
    auto files = [&folder] {
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    };
    auto dropLines = [&log] {
        std::string text = log.read();
        int n = 0;
        for (size_t at = 0;
             (at = text.find(
                  " L1 saveLineStr(): 1000 command dumps kept, further ones are dropped\n", at)) !=
             std::string::npos;
             at++) {
            n++;
        }
        return n;
    };
    char line[Log::LineStrBytes] = "unknownCommand";
    // Other lines come between (the log folds repeats of one line).
    auto save = [&line] {
        theLog().saveLineStr(line);
        theLog().log(1, "another line");
    };
    save(); // the last one that fits
    EXPECT_EQ(Log::MaxLineStrFiles, files());
    EXPECT_EQ(0, dropLines());
    // The clock stands still, so five dropped dumps give a single line.
    for (int i = 0; i < 5; i++) {
        save();
    }
    EXPECT_EQ(Log::MaxLineStrFiles, files());
    EXPECT_EQ(1, dropLines());
    // 59 seconds after the report is still too early; the one second added below completes the
    // minute.
    log.clock().set(log.clock().now() + 59);
    save();
    EXPECT_EQ(1, dropLines());
    log.clock().set(log.clock().now() + 1);
    save();
    EXPECT_EQ(2, dropLines());
    // Room made by an administrator is found again at the next minute.
    fs::remove(folder + "/old0");
    fs::remove(folder + "/old1");
    // Two files were removed, so the first two saves fit and the third is dropped and reported,
    // since a minute has passed since the last report.
    log.clock().set(log.clock().now() + 60);
    save();
    save();
    save();
    EXPECT_EQ(Log::MaxLineStrFiles, files());
    EXPECT_EQ(3, dropLines());
}

TEST(LogTest, ConcurrentWritersKeepLinesWhole)
{
    LogCapture log(4);
    const int perThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // t is captured by value because the loop changes it while the threads are already
        // running.
        threads.emplace_back([t] {
            for (int i = 0; i < perThread; i++) {
                // Each text occurs once, so no line is folded and the count of 800 is exact.
                theLog().log(4, String::EMPTY + "thread " + t + " line " + i);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::string text = log.read();
    EXPECT_EQ(countLines(text), 4 * perThread);
    for (int t = 0; t < 4; t++) {
        EXPECT_NE(text.find("thread " + std::to_string(t) + " line " +
                      std::to_string(perThread - 1) + "\n"),
            std::string::npos);
    }
}

TEST(LogTest, DiagnosticsRaisedInsideTheLogAreDropped)
{
    LogCapture log(1, true);
    theLog().log(1, "before");
    // Keeps the buffers alive, as the threshold is compared with the number that exist at one
    // time.
    std::vector<std::unique_ptr<StringBuffer>> buffers;
    int64_t threshold = StringBuffer::reportThreshold();
    while (StringBuffer::existingCount() < threshold) {
        buffers.emplace_back(new StringBuffer());
    }
    // The copy made under the log's lock is the buffer that crosses the threshold: its
    // report must be dropped, not wait for the lock its own thread holds.
    std::string text = recent();
    // The raised threshold proves that the report was made; the check of the file below proves
    // that it was dropped.
    EXPECT_EQ(StringBuffer::reportThreshold(), threshold + 100);
    EXPECT_NE(text.find("before"), std::string::npos);
    EXPECT_EQ(log.read().find("StringBuffer: no ="), std::string::npos) << log.read();
}
