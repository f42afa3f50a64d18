// UsageRecords: the exact lines of the three usage files, the history rows, the error
// mail, the lock order, lines from several threads, and records that cannot be made.
#include "jobs/UsageRecords.h"

#include "config/Config.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "jobs/JobSettings.h"
#include "jobs/MemoryHistory.h"

#include "support/Handshake.h"
#include "support/PollUntil.h"
#include "support/TempDir.h"
#include "support/TextLines.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <future>
#include <sstream>
#include <chrono>
#include <atomic>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// 20040309 14:05:07 in UTC, the zone the tests run in.
const int T0 = 1078841107;

// A clock that stands still until a test sets now_, so that whole lines with their date, time and
// durations can be compared.
class FixedClock : public Clock {
public:
    time_t now() const override { return now_; }
    time_t now_ = T0;
};

// The defaults describe a client that connected just now, opened no project (sessionStart 0) and
// announced no bytes.
JobRequester requester(
    const char* userID, int connectedAt = T0, int sessionStart = 0, int64_t bytes = 0)
{
    JobRequester r;
    r.connectionNo = 1;
    r.connectedAt = connectedAt;
    r.sessionStart = sessionStart;
    r.bytesAnnounced = bytes;
    r.userID = userID;
    r.userWord2 = "ann";
    r.peerName = "127.0.0.1";
    return r;
}

// Where the records go, as a job takes it from the configuration.
RecordPlaces places()
{
    // Read anew at each call, so a configure() in the middle of a test holds from the next record
    // on.
    return JobSettings::read(Config::instance()).records;
}

// What a copy wrote is the free blocks less the remaining ones, times the sector size: disc(100,
// 50, 40, 2048) stands for 10 blocks or 20480 bytes. erasable chooses between R and RW in the
// medium line.
DiscInfo disc(int total, int free, int remaining, int sectorSize, int erasable = 0,
    int manufIndex = -2, int speed = 16)
{
    DiscInfo d;
    d.blocksTotal = total;
    d.blocksFree = free;
    d.blocksRemaining = remaining;
    d.sectorSize = sectorSize;
    d.erasable = erasable;
    d.manufIndex = manufIndex;
    d.writeSpeed = speed;
    return d;
}

class UsageRecordsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.ok());
        // The records show local time, so the zone is fixed before the first one is made. tzset()
        // makes the C library take up the new value.
        setenv("TZ", "UTC0", 1);
        tzset();
        mkdir(root_.path("log").c_str(), 0755);
        configure("");
        Clock::install(&clock_);
        UsageRecords::instance().installHistorySink(&history_);
    }
    void TearDown() override
    {
        // UsageRecords and the installed clock outlive the test, while history_ and clock_ go with
        // the fixture. Both pointers must be taken back here, or a later record would use
        // destroyed objects.
        UsageRecords::instance().installHistorySink(nullptr);
        Clock::install(nullptr);
        Config::destroy();
        unsetenv("PyxserverConfig");
        unsetenv("PYX_MAIL");
    }
    // Loads a configuration with logDir in the test's folder and the extra lines.
    void configure(const std::string& extra, const std::string& logDir = "")
    {
        root_.write(
            "config", "logDir " + (logDir.empty() ? root_.path("log") : logDir) + "\n" + extra);
        setenv("PyxserverConfig", root_.path("config").c_str(), 1);
        // Drops the configuration loaded before, so that load() reads the file just written.
        Config::destroy();
        // Keeps what loading prints out of the test's output.
        testing::internal::CaptureStdout();
        Config::load(String(""));
        testing::internal::GetCapturedStdout();
    }
    // A mail program that appends its arguments and input to "mails", one mail each.
    void installMail()
    {
        // Each mail becomes one line with every argument in brackets, followed by the text from
        // its input. An argument that holds a blank can so be told from two arguments. PYX_MAIL
        // names the program to run.
        std::string script = root_.path("mail");
        root_.write("mail",
            "#!/bin/sh\n"
            "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> " +
                root_.path("mails") +
                "\n"
                "echo >> " +
                root_.path("mails") +
                "\n"
                "cat >> " +
                root_.path("mails") + "\n");
        chmod(script.c_str(), 0700);
        setenv("PYX_MAIL", script.c_str(), 1);
    }
    // A usage file of the default log folder. One that does not exist reads as empty, so comparing
    // with "" also covers a file that was not made.
    std::string file(const char* name) const { return root_.read(std::string("log/") + name); }

    TempDir root_{"pyx-usage"};
    FixedClock clock_;
    MemoryHistory history_;
};

TEST_F(UsageRecordsTest, ConnectsLines)
{
    // The user ID is filled up to 20 characters and the bytes to 10. Both columns grow when the
    // value is longer, so nothing is cut but the following columns move.
    static const struct {
        const char* name;
        const char* userID;
        int lasted; // seconds from connectedAt to now
        int64_t bytes;
        const char* line;
    } cases[] = {
        {"never logged in, no files", "unknown", 5, 0,
            "20040309 14:05:07 unknown              00:00:05          0"},
        {"26 hours 3 minutes drop the day", "alice", 26 * 3600 + 3 * 60, 11,
            "20040309 14:05:07 alice                02:03:00         11"},
        {"a DVD-sized upload beyond 32 bits", "alice", 59, 4700000000LL,
            "20040309 14:05:07 alice                00:00:59 4700000000"},
        {"wider than 10 digits is not cut", "alice", 0, 123456789012LL,
            "20040309 14:05:07 alice                00:00:00 123456789012"},
        {"blanks and control characters in the user ID", "my pc-bob\tx\x7f", 0, 0,
            "20040309 14:05:07 my_pc-bob_x_         00:00:00          0"},
        {"a user ID wider than 20 is not cut", "a-very-long-user-id-indeed", 1, 0,
            "20040309 14:05:07 a-very-long-user-id-indeed 00:00:01          0"},
    };
    std::string expected;
    for (const auto& c : cases) {
        // The clock moves and the connection's start stays at T0. So all lines begin with
        // 14:05:07, the start and not the end, and only the duration differs: 26 hours and 3
        // minutes show as 02:03:00, with the full day left out.
        clock_.now_ = T0 + c.lasted;
        UsageRecords::instance().recordConnection(places(), requester(c.userID, T0, 0, c.bytes));
        expected += std::string(c.line) + "\n";
    }
    std::vector<std::string> got = splitLines(file("connects")), want = splitLines(expected);
    // Must hold before the loop, which uses the same index for both lists and the cases.
    ASSERT_EQ(want.size(), got.size()) << file("connects");
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(want[i], got[i]) << cases[i].name;
    EXPECT_EQ("", file("sessions"));
    // Only copies make history rows, connections do not.
    EXPECT_EQ(0, history_.rowsAdded());
}

// The "connects" file stays open between records, and every line still lands in the
// file of that name as the administrator left it: moved away (SIGHUP, or the next look
// at the name), replaced, truncated, or the log directory changed by a reload. No line
// is lost on the way: the lines before the change stay in the file moved away.
TEST_F(UsageRecordsTest, ConnectsLinesFollowTheFilesName)
{
    UsageRecords& records = UsageRecords::instance();
    const struct {
        const char* change;
        bool signalled; // SIGHUP asks for the reopen; else the next look at the name
        bool moved; // the file is renamed to connects.1 (else replaced or truncated)
        bool truncated;
    } cases[] = {
        {"moved away, then SIGHUP", true, true, false},
        {"moved away, no signal", false, true, false},
        {"replaced by another file", false, false, false},
        {"truncated", false, false, true},
    };
    int number = 0;
    for (const auto& c : cases) {
        // A log directory of its own: the path changes as with a reload.
        std::string folder = "log" + std::to_string(++number);
        std::string dir = root_.path(folder);
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        configure("", dir);
        std::string connects = dir + "/connects";
        // TempDir reads by names relative to its root, so the folder's full path is exchanged for
        // its short name: the path of connects in the first round is read as log1/connects.
        auto readFile = [&](const std::string& path) {
            return root_.read(folder + path.substr(dir.size()));
        };
        // Opens the file, so that the change below happens to one already held open.
        records.recordConnection(places(), requester("first", T0, 0, 0));
        ASSERT_EQ(1u, splitLines(readFile(connects)).size()) << c.change;
        // An open file follows its inode and not its name, so after the rename further lines would
        // go to connects.1 until the file is opened anew.
        if (c.moved)
            ASSERT_EQ(0, rename(connects.c_str(), (connects + ".1").c_str()));
        else if (c.truncated)
            ASSERT_EQ(0, truncate(connects.c_str(), 0));
        else {
            // The rename puts another file under the name. The old one, with the line "first",
            // then has no name left and cannot be read back, so this case checks only that the new
            // file's content is kept.
            root_.write(folder + "/connects.new", "kept\n");
            ASSERT_EQ(0, rename((connects + ".new").c_str(), connects.c_str()));
        }
        if (c.signalled)
            records.reopenFiles();
        int made = 0;
        // True once the last line under the name is one made after the change. The user ID is
        // searched with its blanks, as a whole word.
        auto landed = [&] {
            std::vector<std::string> lines = splitLines(readFile(connects));
            return !lines.empty() && lines.back().find(" after ") != std::string::npos;
        };
        // Each look records one more line until one lands under the name.
        ASSERT_TRUE(pollUntil(
            [&] {
                // Counts the records made, which the check for lost lines needs.
                made++;
                records.recordConnection(places(), requester("after", T0, 0, 0));
                return landed();
            },
            UsageRecords::NameCheckMillis * 5))
            << c.change;
        // After SIGHUP the next record opens the file anew, and a truncated file is still the one
        // under the name. So the very first line must land there. In the other cases lines may go
        // to the old file until the name is looked at again.
        if (c.signalled || c.truncated) {
            EXPECT_EQ(1, made) << c.change << ": the first line after the change";
        }
        std::vector<std::string> now = splitLines(readFile(connects));
        std::vector<std::string> before = splitLines(readFile(connects + ".1"));
        if (c.moved) {
            // The lines after the change and the one before it, in whichever of the two files they
            // landed. With made = 3, four lines must be found.
            EXPECT_EQ(size_t(made) + 1, now.size() + before.size()) << c.change;
            ASSERT_FALSE(before.empty()) << c.change;
            EXPECT_NE(std::string::npos, before[0].find(" first ")) << c.change;
        } else if (c.truncated) {
            // The truncation removed "first", and the next line is written at the new start of the
            // file.
            EXPECT_EQ(1u, now.size()) << c.change;
        } else {
            ASSERT_FALSE(now.empty()) << c.change;
            EXPECT_EQ("kept", now[0]) << c.change;
        }
    }
}

TEST_F(UsageRecordsTest, CopyLinesAndHistoryRows)
{
    // Times are given as seconds before now. In the first row the project was opened 600 and the
    // job started 480 seconds ago, which gives 00:02:00; the copy started 300 seconds ago, which
    // gives 00:05:00. 300000 - 299000 = 1000 blocks of 2048 bytes make 2048000 bytes, or 2000 KB
    // in the history.
    static const struct {
        const char* name;
        const char* userID;
        int sessionStart, jobStart, startedAt; // seconds before now (0: none)
        DiscInfo disc;
        const char* kind;
        const char* status;
        const char* sessions;
        const char* cdinfos;
        int historyKB;
    } cases[] = {
        {"1000 blocks of 2048 bytes", "alice", 600, 480, 300, disc(359849, 300000, 299000, 2048),
            "S", "OK", "20040309 14:05:07 alice                00:02:00 00:05:00 2048000 S OK",
            "-2     -1   -1        unknown  R 359849 300000 299000 16 OK", 2000},
        {"a failure that wrote nothing, blanks as _", "alice", 600, 480, 30,
            disc(359849, 300000, 300000, 2048), "S", "cdrecord timeout",
            "20040309 14:05:07 alice                00:02:00 00:00:30 0 S cdrecord_timeout",
            "-2     -1   -1        unknown  R 359849 300000 300000 16 cdrecord_timeout", 0},
        {"remaining above free writes 0", "alice", 60, 30, 10, disc(1000, 10, 20, 2048), "A", "OK",
            "20040309 14:05:07 alice                00:00:30 00:00:10 0 A OK",
            "-2     -1   -1        unknown  R   1000     10     20 16 OK", 0},
        {"a disc copy without a project", "unknown", 0, 0, 75,
            disc(359849, 359849, 30000, 2048, 1, 3, 8), "C", "OK",
            "20040309 14:05:07 unknown              00:00:00 00:01:15 675530752 C OK",
            "3      -1   -1        unknown RW 359849 359849  30000  8 OK", 659698},
        {"a disc copy after a project was opened", "alice", 90, 0, 5, disc(100, 50, 40, 2048), "C",
            "OK", "20040309 14:05:07 alice                00:00:00 00:00:05 20480 C OK",
            "-2     -1   -1        unknown  R    100     50     40 16 OK", 20},
        {"a full DVD, beyond 32 bits", "alice", 27 * 3600, 25 * 3600, 1200,
            disc(2295104, 2295104, 0, 2048, 0, 0, 4), "SD", "OK",
            "20040309 14:05:07 alice                02:00:00 00:20:00 4700372992 SD OK",
            "0      -1   -1        unknown  R 2295104 2295104      0  4 OK", 4590208},
        {"blanks in the user ID and controls in the status", "my pc-bob", 10, 5, 1,
            disc(100, 50, 50, 2048), "I", "Invalid medium!\tline",
            "20040309 14:05:07 my_pc-bob            00:00:05 00:00:01 0 I Invalid_medium!_line",
            "-2     -1   -1        unknown  R    100     50     50 16 Invalid_medium!_line", 0},
    };
    for (const auto& c : cases) {
        // The connection's start lies far from all the other times and shows in none of the
        // expected lines. A 0 is handed on as 0 and not turned into T0, since it means that there
        // was no such start.
        JobRequester r = requester(c.userID, T0 - 100000, c.sessionStart ? T0 - c.sessionStart : 0);
        CopyTimes times;
        times.jobStart = c.jobStart ? T0 - c.jobStart : 0;
        times.startedAt = T0 - c.startedAt;
        UsageRecords::instance().recordCopy(places(), r, c.disc, times, c.kind, c.status);
    }
    std::vector<std::string> sessions = splitLines(file("sessions")),
                             cdinfos = splitLines(file("CDinfos"));
    std::vector<MemoryHistory::Row> rows = history_.rows();
    const size_t n = sizeof cases / sizeof cases[0];
    // The loop below reads all three lists by the index of the case, so their sizes must agree
    // first.
    ASSERT_EQ(n, sessions.size()) << file("sessions");
    ASSERT_EQ(n, cdinfos.size()) << file("CDinfos");
    ASSERT_EQ(n, rows.size());
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(cases[i].sessions, sessions[i]);
        EXPECT_EQ(cases[i].cdinfos, cdinfos[i]);
        EXPECT_STREQ("20040309", rows[i].date.cText());
        EXPECT_STREQ("14:05:07", rows[i].time.cText());
        // The user of the row is the third word of its "sessions" line, as the status
        // page reads it back after a restart.
        std::istringstream words(sessions[i]);
        std::string date, time, user;
        words >> date >> time >> user;
        EXPECT_EQ(user, rows[i].user.cText());
        EXPECT_EQ(cases[i].historyKB, rows[i].sizeKB);
        EXPECT_STREQ(cases[i].status, rows[i].result.cText())
            << "the history keeps the status as it is";
    }
    // Recording a copy writes nothing to "connects".
    EXPECT_EQ("", file("connects"));
}

TEST_F(UsageRecordsTest, FailedCopyMailsTheAdministratorOnce)
{
    installMail();
    configure("eMailOnError admin@example.org\n");
    // Connected an hour ago, project opened a minute ago: two different times, so that the mail's
    // date shows which one it uses.
    JobRequester r = requester("alice", T0 - 3600, T0 - 60);
    DiscInfo d = disc(1000, 500, 500, 2048);
    for (const char* status : {"OK", "ok", "Ok", UsageRecords::DummyRun})
        UsageRecords::instance().recordCopy(places(), r, d, CopyTimes(), "S", status);
    EXPECT_EQ("", root_.read("mails")) << "an OK in any letter case or a dummy run mails nothing";
    UsageRecords::instance().recordCopy(places(), r, d, CopyTimes(), "SD", "cdrecord timeout");
    // The mail is dated 13:05:07, which is an hour before now and so the start of the connection.
    // The status keeps its blank here, while the line in "sessions" has an underscore.
    EXPECT_EQ(
        "[-s][CD-Writer-Error][admin@example.org]\n20040309 13:05:07 alice SD cdrecord timeout\n",
        root_.read("mails"));
    // The four quiet copies and the failed one: whether a mail is sent has no effect on the
    // records.
    EXPECT_EQ(5u, splitLines(file("sessions")).size());
    EXPECT_EQ(5, history_.rowsAdded());

    // Without an address no mail is sent.
    unlink(root_.path("mails").c_str());
    configure("");
    UsageRecords::instance().recordCopy(places(), r, d, CopyTimes(), "S", "write error");
    EXPECT_FALSE(root_.exists("mails"));
    EXPECT_EQ(6u, splitLines(file("sessions")).size());
}

TEST_F(UsageRecordsTest, SlowMailProgramHoldsNoOtherRecordBack)
{
    // The mail program says it started through one pipe and waits on another.
    std::string started = root_.path("started"), release = root_.path("release");
    // Named pipes make the order certain without sleeping, because opening one end waits until the
    // other end is opened too.
    ASSERT_EQ(0, mkfifo(started.c_str(), 0600));
    ASSERT_EQ(0, mkfifo(release.c_str(), 0600));
    // The script reports its start with a line to the first pipe, then stays in read until a line
    // comes through the second.
    root_.write("mail", "#!/bin/sh\necho > " + started + "\nread x < " + release + "\n");
    chmod(root_.path("mail").c_str(), 0700);
    setenv("PYX_MAIL", root_.path("mail").c_str(), 1);
    configure("eMailOnError admin@example.org\n");
    JobRequester r = requester("alice", T0 - 3600, T0 - 60);
    DiscInfo d = disc(1000, 500, 500, 2048);

    std::thread failing([&] {
        UsageRecords::instance().recordCopy(places(), r, d, CopyTimes(), "S", "write error");
    });
    // Returns only once the script has opened its end, so from here on the mail program is known
    // to be running.
    int fd = open(started.c_str(), O_RDONLY);
    char c;
    ASSERT_EQ(1, read(fd, &c, 1)) << "the mail program runs";
    close(fd);
    // With the mail still running, another copy is recorded in full (a record that
    // waited for the mail would wait for ever: the mail is let go only afterwards).
    auto other = std::async(std::launch::async,
        [&] { UsageRecords::instance().recordCopy(places(), r, d, CopyTimes(), "S", "OK"); });
    // The time limit turns a record that waits for the mail into a failed check at this point.
    EXPECT_EQ(std::future_status::ready, other.wait_for(std::chrono::seconds(30)));
    fd = open(release.c_str(), O_WRONLY);
    // The newline completes the script's read, and the mail program ends.
    ASSERT_EQ(1, write(fd, "\n", 1));
    close(fd);
    other.get();
    failing.join();
    EXPECT_EQ(2u, splitLines(file("sessions")).size());
    EXPECT_EQ(2u, splitLines(file("CDinfos")).size());
}

// Holds the row "held" until released; counts the rows.
class GateSink : public HistorySink {
public:
    void addHistory(const String&, const String&, const String&, int, const String& result) override
    {
        // Tells the test that the record has reached its history row, then holds the recording
        // thread there. The wait has a limit, so a test that fails to release it does not hang for
        // ever.
        if (result.equals("held")) {
            entered.signal();
            release.wait(10000);
        }
        rows++;
    }
    Handshake entered, release;
    // Atomic because the recording thread counts and the test's thread reads.
    std::atomic<int> rows{0};
};

TEST_F(UsageRecordsTest, SessionsLineComesBeforeTheMediumLineAndConnectsStayFree)
{
    GateSink gate;
    UsageRecords::instance().installHistorySink(&gate);
    std::thread copy([] {
        UsageRecords::instance().recordCopy(
            places(), requester("alice"), disc(100, 50, 40, 2048), CopyTimes(), "S", "held");
    });
    // Kept in a variable and asserted only after the join. An ASSERT here would leave the function
    // with the thread still running, and destroying a std::thread that can still be joined ends
    // the whole process.
    bool entered = gate.entered.wait(10000);
    if (entered) {
        // The copy's record is in the middle of its sessions section: its line is in
        // "sessions", its medium line not yet, and a connection's record does not wait.
        EXPECT_EQ(1u, splitLines(file("sessions")).size());
        EXPECT_EQ("", file("CDinfos"));
        UsageRecords::instance().recordConnection(places(), requester("bob"));
        EXPECT_EQ(1u, splitLines(file("connects")).size());
    }
    gate.release.signal();
    copy.join();
    ASSERT_TRUE(entered) << "the copy's record never reached its history row";
    EXPECT_EQ(1u, splitLines(file("CDinfos")).size());
    EXPECT_EQ(1, gate.rows.load());
    // gate is a local object, so it has to be replaced before the function returns.
    UsageRecords::instance().installHistorySink(&history_);
}

TEST_F(UsageRecordsTest, ConcurrentRecordsGiveWholeLinesInTheSameOrder)
{
    // 240 records of each sort, enough to fill the history up to its limit.
    const int threads = 6, perThread = 40;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([t] {
            CopyTimes times;
            times.startedAt = T0;
            for (int i = 0; i < perThread; i++) {
                // Each status is unique, so a copy can be recognised in all three places by its
                // last word: "copy 3-17" is written as copy_3-17 in the files.
                std::string status = "copy " + std::to_string(t) + "-" + std::to_string(i);
                UsageRecords::instance().recordCopy(places(), requester("alice"),
                    disc(1000, 500, 400, 2048), times, "S", status.c_str());
                UsageRecords::instance().recordConnection(
                    places(), requester(("user" + std::to_string(t)).c_str()));
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    std::vector<std::string> sessions = splitLines(file("sessions")),
                             cdinfos = splitLines(file("CDinfos"));
    std::vector<std::string> connects = splitLines(file("connects"));
    std::vector<MemoryHistory::Row> rows = history_.rows();
    const size_t n = threads * perThread;
    ASSERT_EQ(n, sessions.size());
    ASSERT_EQ(n, cdinfos.size());
    ASSERT_EQ(n, connects.size());
    ASSERT_EQ((size_t)MemoryHistory::MaxRows, rows.size());
    // What all lines have in common: 500 - 400 = 100 blocks of 2048 bytes are 204800. It ends with
    // "copy_", so what follows is the thread and the number of the copy.
    const std::string sessionsHead =
        "20040309 14:05:07 alice                00:00:00 00:00:00 204800 S copy_";
    const std::string mediumHead = "-2     -1   -1        unknown  R   1000    500    400 16 copy_";
    for (size_t i = 0; i < n; i++) {
        // rfind() with position 0 looks at the start of the line only. Lines of two threads mixed
        // into each other would fail here or at the comparison of their ends.
        ASSERT_EQ(0u, sessions[i].rfind(sessionsHead, 0)) << sessions[i];
        ASSERT_EQ(0u, cdinfos[i].rfind(mediumHead, 0)) << cdinfos[i];
        // The medium lines follow the sessions lines copy for copy.
        EXPECT_EQ(sessions[i].substr(sessionsHead.size()), cdinfos[i].substr(mediumHead.size()));
        EXPECT_EQ(0u, connects[i].rfind("20040309 14:05:07 user", 0)) << connects[i];
        // The full length of a line: 18 for date and time with their blanks, 20 for the user, 1 +
        // 8 for the duration and 1 + 10 for the bytes make 58.
        EXPECT_EQ(58u, connects[i].size()) << connects[i];
    }
    // The history rows come in the same order, the newest MaxRows kept.
    for (size_t i = 0; i < rows.size(); i++) {
        // The history holds the last lines of "sessions", so its first row belongs to line n -
        // rows.size(). Going back 5 characters takes in "copy_" again, and with blanks for the
        // underscores the word is the status as it was given.
        std::string word = sessions[n - rows.size() + i].substr(sessionsHead.size() - 5);
        for (char& c : word)
            if (c == '_')
                c = ' ';
        EXPECT_STREQ(word.c_str(), rows[i].result.cText());
    }
}

TEST_F(UsageRecordsTest, UnwritableLogDirectoryMakesNoRecordMailOrRow)
{
    installMail();
    // Mail is installed and has an address, and the copy below fails, so the missing folder is the
    // only reason left for no mail.
    configure("eMailOnError admin@example.org\n", root_.path("missing"));
    UsageRecords::instance().recordCopy(
        places(), requester("alice"), disc(100, 50, 40, 2048), CopyTimes(), "S", "write error");
    UsageRecords::instance().recordConnection(places(), requester("alice"));
    // The folder is not created on the way.
    EXPECT_FALSE(root_.exists("missing"));
    EXPECT_FALSE(root_.exists("mails"));
    EXPECT_EQ(0, history_.rowsAdded());
}

// Throws from every row; the files are written all the same.
class ThrowingSink : public HistorySink {
public:
    void addHistory(const String&, const String&, const String&, int, const String&) override
    {
        // Thrown as a pointer, as this code base does. It must not leave recordCopy(), or the test
        // itself would fail with it.
        throw new Exception("sink broken");
    }
};

TEST_F(UsageRecordsTest, ThrowingSinkLosesOnlyItsRow)
{
    ThrowingSink sink;
    UsageRecords::instance().installHistorySink(&sink);
    UsageRecords::instance().recordCopy(
        places(), requester("alice"), disc(100, 50, 40, 2048), CopyTimes(), "S", "OK");
    // sink is a local object and must be out of use before the function ends. The second copy then
    // shows that a broken row does no harm to later ones.
    UsageRecords::instance().installHistorySink(&history_);
    UsageRecords::instance().recordCopy(
        places(), requester("alice"), disc(100, 50, 40, 2048), CopyTimes(), "S", "OK");
    EXPECT_EQ(2u, splitLines(file("sessions")).size());
    EXPECT_EQ(2u, splitLines(file("CDinfos")).size());
    // The row of the second copy. The first one's was lost in the sink, while both copies have
    // their lines in the files.
    EXPECT_EQ(1, history_.rowsAdded());
}

TEST_F(UsageRecordsTest, LineCutShortIsTakenBackOut)
{
    // The first record gives the size to measure the limit from, and the text the file must return
    // to.
    UsageRecords::instance().recordCopy(
        places(), requester("alice"), disc(100, 50, 40, 2048), CopyTimes(), "S", "OK");
    const std::string before = file("sessions");
    ASSERT_FALSE(before.empty());
    // The file may grow by 10 bytes only, as on a disc that is almost full.
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it leaves
    // the write to come back short or with an error, as on a full disc.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so the old value can be set again without special rights.
    // The line is longer than 10 bytes, so just its beginning fits.
    small.rlim_cur = before.size() + 10;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    UsageRecords::instance().recordCopy(
        places(), requester("alice"), disc(100, 50, 40, 2048), CopyTimes(), "S", "OK");
    // The limit holds for the whole process and every file it writes, so it is lifted before the
    // checks.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    // The part that did fit must be gone again. Otherwise the next line would be joined to it.
    EXPECT_EQ(before, file("sessions"));
    EXPECT_EQ(1u, splitLines(file("CDinfos")).size())
        << "a lost sessions line makes no medium line";
    EXPECT_EQ(1, history_.rowsAdded());
    UsageRecords::instance().recordCopy(
        places(), requester("alice"), disc(100, 50, 40, 2048), CopyTimes(), "S", "OK");
    // The clock stands still, so the later line is the same as the first, and the file is exactly
    // that line twice.
    EXPECT_EQ(before + before, file("sessions"));
}

TEST(MemoryHistory, KeepsTheNewestRows)
{
    MemoryHistory history;
    // The size serves as a serial number. With five rows too many, 0 to 4 are dropped and the
    // oldest left is 5.
    for (int i = 0; i < MemoryHistory::MaxRows + 5; i++)
        history.addHistory(
            String("20040309"), String("14:05:07"), String("ann@host"), i, String("OK"));
    std::vector<MemoryHistory::Row> rows = history.rows();
    ASSERT_EQ((size_t)MemoryHistory::MaxRows, rows.size());
    EXPECT_EQ(5, rows.front().sizeKB);
    EXPECT_EQ(MemoryHistory::MaxRows + 4, rows.back().sizeKB);
    // Counts every row ever added, also those dropped since. Only clear() sets it back to 0.
    EXPECT_EQ(MemoryHistory::MaxRows + 5, history.rowsAdded());
    history.clear();
    EXPECT_TRUE(history.rows().empty());
    EXPECT_EQ(0, history.rowsAdded());
}

TEST(UsageRecordsSink, InMemoryHistoryUntilOneIsInstalled)
{
    MemoryHistory mine;
    // Expects that no sink is installed, which the fixture's TearDown() sees to for the tests
    // before.
    HistorySink& builtIn = UsageRecords::instance().historySink();
    EXPECT_NE(nullptr, dynamic_cast<MemoryHistory*>(&builtIn));
    UsageRecords::instance().installHistorySink(&mine);
    EXPECT_EQ(&mine, &UsageRecords::instance().historySink());
    // nullptr brings back the same built-in object, as the address shows, and not a new one, so
    // rows it already held are still there.
    UsageRecords::instance().installHistorySink(nullptr);
    EXPECT_EQ(&builtIn, &UsageRecords::instance().historySink());
}

} // namespace
