// The job journal and registry: the record's text and back, the files that cannot be
// read, numbers that go on across restarts, the pruning of finished jobs, and a folder
// that cannot be used.
#include "jobs/JobJournal.h"
#include "jobs/JobRegistry.h"

#include "foundation/Exception.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A copy job caught in the middle of its work: of three copies one is written, one failed and one
// is being written. The option and the reason with a newline are there for the round trip through
// the text. Tests change single fields of it, so a new value here shifts the counts they expect.
JobRecord sample(int number)
{
    JobRecord r;
    r.number = number;
    r.key = std::string(32, 'a');
    r.kind = JobKind::Copy;
    r.owner = "alice";
    r.peer = "127.0.0.1";
    r.project = "alice-p";
    r.options = {"setSpeed 4", "setCopies 3", "setVolumeID with\nnewline"};
    r.offline = true;
    r.state = JobState::Writing;
    r.writers = {0, 2};
    r.copies = 3;
    r.written = 1;
    r.failed = 1;
    r.writing = 1;
    r.copyKind = "SD";
    r.copyStarted = 1020;
    r.user = "alice";
    r.submitted = 1000;
    r.started = 1010;
    r.firstError = "cdrecord timeout";
    CopyAttempt failed;
    failed.copy = 1;
    failed.writer = 0;
    failed.result = "failed";
    failed.reason = "write error\nsecond line";
    CopyAttempt written;
    written.copy = 1;
    written.writer = 2;
    written.result = "written";
    r.attempts = {failed, written};
    return r;
}

TEST(JobRecord, TextAndBackKeepEveryField)
{
    // The two records are compared through their texts. back is not equal to r field by field,
    // since the newline in its third option has become a blank, but toText() writes r's newline as
    // the same blank, so the texts agree.
    JobRecord r = sample(12), back;
    std::string why;
    ASSERT_TRUE(JobRecord::fromText(r.toText(), &back, &why)) << why;
    EXPECT_EQ(r.toText(), back.toText());
    EXPECT_EQ((std::vector<int>{0, 2}), back.writers);
    EXPECT_EQ("setVolumeID with newline", back.options[2]) << "a value stays on its line";
    ASSERT_EQ(2u, back.attempts.size());
    // Writers count from 0 in the record but from 1 in the text: writer 0 comes back as 0 here,
    // while an attempt line that names writer 0 is refused in the next test.
    EXPECT_EQ(0, back.attempts[0].writer);
    EXPECT_EQ("write error second line", back.attempts[0].reason);
    EXPECT_EQ(2, back.attempts[1].writer);
    EXPECT_EQ("written", back.attempts[1].result);
    EXPECT_EQ("", back.attempts[1].reason);
    EXPECT_FALSE(back.isEnded());
}

TEST(JobRecord, TextsThatAreNoJobAreRefusedWithTheReason)
{
    // The cases built from this text cut it at two places. Half of it ends inside the fields, and
    // four characters less take off just "end" and its newline, so a record with all its fields is
    // still refused when its last line is missing.
    std::string whole = sample(3).toText();
    struct Case {
        const char* name;
        std::string text;
        // Compared as a whole string, so a change of wording in fromText() has to be made here
        // too.
        const char* why;
    } cases[] = {
        {"empty", "", "empty"},
        {"cut", whole.substr(0, whole.size() / 2), "cut short"},
        {"no end line", whole.substr(0, whole.size() - 4), "cut short"},
        {"other file", "hello\n", "not a job file"},
        {"newer version", "PyxJob 2\nnumber 3\nend\n", "version 2 is newer than 1"},
        {"bad state", "PyxJob 1\nnumber 3\nstate burning\nend\n", "bad state"},
        {"bad number", "PyxJob 1\nnumber -3\nend\n", "bad number"},
        {"no number", "PyxJob 1\nstate done\nend\n", "cut short"},
        {"attempt without a writer", "PyxJob 1\nnumber 3\nattempt 1\nend\n", "bad attempt"},
        {"attempt of writer 0", "PyxJob 1\nnumber 3\nattempt 1 0 written\nend\n", "bad attempt"},
        {"attempt of copy x", "PyxJob 1\nnumber 3\nattempt x 1 written\nend\n", "bad attempt"},
    };
    for (const Case& c : cases) {
        // Both are new for each case, so a reason left by the case before cannot pass for this
        // one's.
        JobRecord r;
        std::string why;
        EXPECT_FALSE(JobRecord::fromText(c.text, &r, &why)) << c.name;
        EXPECT_EQ(c.why, why) << c.name;
    }
}

class JobJournalTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    // The registry is one object for the whole process. Without the reset the jobs and the folder
    // of this test would still be there when the next one opens its own.
    void TearDown() override { JobRegistry::instance().reset(); }
    // The job numbers in rising order, so that a comparison does not depend on the order in which
    // the folder was read.
    std::vector<int> numbers(const std::vector<JobRecord>& records)
    {
        std::vector<int> n;
        for (const JobRecord& r : records)
            n.push_back(r.number);
        std::sort(n.begin(), n.end());
        return n;
    }
    TempDir dir_{"pyx-journal"};
};

TEST_F(JobJournalTest, FilesThatCannotBeReadAreMovedAsideAndNeverStopTheStart)
{
    JobJournal journal(dir_.path());
    // The only file in this folder that load() gives back as a record.
    ASSERT_TRUE(journal.write(sample(1)));
    std::string whole = sample(2).toText();
    dir_.write("2.job", whole.substr(0, 40)); // cut by a crash of an older server
    dir_.write("3.job", "");
    // The link leads to the readable file of job 1, so it is refused for being a link and not for
    // what it holds.
    ASSERT_EQ(0, symlink(dir_.path("1.job").c_str(), dir_.path("4.job").c_str()));
    // A folder with the name of a job file is moved aside like a file, to 5.bad.
    ASSERT_EQ(0, mkdir(dir_.path("5.job").c_str(), 0700));
    dir_.write("6.job", "PyxJob 9\nnumber 6\nend\n");
    dir_.write("7.job", sample(8).toText()); // holds another number
    // One byte above the limit, the smallest size that is too large.
    dir_.write("9.job", std::string(JobJournal::MaxFileBytes + 1, 'x'));
    // A replacement that did not reach its rename. load() deletes it, and its number 10 does not
    // count towards the highest.
    dir_.write("10.job.new", "half a replacement");
    dir_.write("notes.txt", "an operator's file");
    std::vector<std::string> lines;
    int highest = 0;
    std::vector<JobRecord> records =
        journal.load([&](const std::string& line) { lines.push_back(line); }, &highest);
    EXPECT_EQ(std::vector<int>{1}, numbers(records));
    // The highest number comes from the file names and not from the records loaded. Only job 1 was
    // read, yet 9.job counts although it was moved aside, so a new job cannot take a number that a
    // refused file already used.
    EXPECT_EQ(9, highest);
    for (int bad : {2, 3, 4, 5, 7, 9}) {
        EXPECT_TRUE(dir_.exists(std::to_string(bad) + ".bad")) << bad;
        EXPECT_FALSE(dir_.exists(std::to_string(bad) + ".job")) << bad;
    }
    EXPECT_TRUE(dir_.exists("6.job")) << "a later version's file is left alone";
    EXPECT_FALSE(dir_.exists("10.job.new"));
    EXPECT_TRUE(dir_.exists("notes.txt"));
    EXPECT_EQ(7u, lines.size());
    // One message is compared in full: it names the old path, the new path and the reason.
    EXPECT_NE(lines.end(),
        std::find(lines.begin(), lines.end(),
            "job file " + dir_.path("4.job") + " moved to " + dir_.path("4.bad") + ": a link"));
}

TEST_F(JobJournalTest, FinishedJobsStaySevenDaysOrTheNewestThousand)
{
    JobJournal journal(dir_.path());
    // A made-up present, 8640000 seconds after the epoch. prune() gets the time as an argument, so
    // the real clock plays no part.
    const long long now = 100 * 24 * 3600;
    std::vector<JobRecord> records;
    // Finished jobs 1 to 1005, five more than are kept.
    for (int n = 1; n <= JobJournal::KeepFinished + 5; n++) {
        JobRecord r = sample(n);
        r.state = JobState::Done;
        // Job 1005 has the highest number but ended eight days ago, one day past the limit. The
        // others ended a minute ago, so only their count can remove them.
        r.ended = n == 1005 ? now - 8 * 24 * 3600 : now - 60; // the newest is old
        records.push_back(r);
    }
    JobRecord running = sample(2000);
    // The state is still Writing, as sample() set it. An unfinished job stays whatever its age,
    // and it takes none of the thousand places.
    running.ended = 0;
    running.submitted = 1; // very old, but not finished
    records.push_back(running);
    // Written plainly: a thousand synced replacements only slow the test.
    for (const JobRecord& r : records)
        dir_.write(std::to_string(r.number) + ".job", r.toText());
    std::vector<int> removed = journal.prune(records, now);
    std::sort(removed.begin(), removed.end());
    // Job 1005 goes for its age and jobs 1 to 5 for the count. The old job still takes one of the
    // thousand places: the newest thousand are 6 to 1005. If it were taken out first, 1004 jobs
    // would be left and only 1 to 4 would go.
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 1005}), removed);
    EXPECT_TRUE(dir_.exists("2000.job"));
    EXPECT_TRUE(dir_.exists("6.job"));
}

TEST_F(JobJournalTest, NumbersGoOnAfterARestartAndAFolderThatCannotBeUsedRefusesJobs)
{
    JobRegistry& registry = JobRegistry::instance();
    auto ignore = [](const std::string&) {};
    registry.open(dir_.path(), ignore);
    EXPECT_EQ("", registry.folderProblem());
    // An empty draft is enough: submit() gives the job its number, its key of 32 characters and
    // the state Queued, as the checks below show.
    JobRecord draft;
    std::shared_ptr<JobEntry> first = registry.submit(draft);
    EXPECT_EQ(1, first->number());
    JobRecord written = registry.record(*first);
    EXPECT_EQ(32u, written.key.size());
    EXPECT_EQ(JobState::Queued, written.state);
    // Ended before the reset, so the next open() finds no unfinished job to settle.
    registry.end(*first, JobState::Done, "OK cdrecord success");
    // The file of the newest job is gone (an operator, or the pruning); the file
    // "last" keeps its number from being given again.
    unlink(dir_.path("1.job").c_str());
    dir_.write("5.bad", "moved aside");
    registry.reset();
    registry.open(dir_.path(), ignore);
    // The file moved aside counts although no job 5 is loaded, so the next number is 5 + 1 = 6.
    EXPECT_EQ(6, registry.submit(draft)->number());

    registry.reset();
    std::string missing = dir_.path("missing");
    std::vector<std::string> lines;
    // open() does not throw for a folder it cannot use. It logs one line and keeps the reason for
    // folderProblem(), and the failure reaches the caller only at submit().
    registry.open(missing, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ("does not exist", registry.folderProblem());
    EXPECT_EQ(std::vector<std::string>{"the job folder " + missing +
                  " cannot be used: it does not exist"},
        lines);
    // The message for the client leaves out the reason, which stands in the log line and in
    // folderProblem().
    EXPECT_EQ(
        "the job folder " + missing + " cannot be used", thrown([&] { registry.submit(draft); }));
    dir_.write("plain", "");
    // Opened again without a reset in between: the problem found now replaces "does not exist".
    registry.open(dir_.path("plain"), ignore);
    EXPECT_EQ("is not a folder", registry.folderProblem());
}

// The start settles each job an earlier run left unfinished: the copies it was writing
// are recorded as failed "interrupted by restart", an offline burn whose project is
// still in the spool goes back to queued for the copies not yet written, and every
// other one ends.
TEST_F(JobJournalTest, AStartSettlesTheUnfinishedJobsOfTheRunBefore)
{
    // Each row is a job as the earlier run left it, then the state and the failed copies expected
    // after the start. sample() gives three copies with one failed, so a row with one copy being
    // written expects 1 + 1 = 2 failed. The row with three written has nothing left to do and ends
    // as Done despite its failed attempt.
    struct Case {
        const char* name;
        JobKind kind;
        bool offline;
        const char* project;
        int written;
        int writing;
        JobState after;
        int failed;
    } cases[] = {
        {"offline, project kept", JobKind::Burn, true, "alice-kept", 1, 1, JobState::Queued, 2},
        {"offline, waiting for a medium", JobKind::Burn, true, "alice-kept", 0, 0, JobState::Queued,
            1},
        {"offline, project gone", JobKind::Burn, true, "alice-gone", 1, 1, JobState::Interrupted,
            2},
        {"offline, every copy written", JobKind::Burn, true, "alice-kept", 3, 0, JobState::Done, 1},
        {"online, writing", JobKind::Burn, false, "alice-kept", 1, 1, JobState::Interrupted, 2},
        {"offline copy of a disc", JobKind::Copy, true, "", 0, 1, JobState::Interrupted, 2},
        {"offline blank", JobKind::Blank, true, "", 0, 0, JobState::Interrupted, 1},
    };
    JobJournal journal(dir_.path());
    int n = 0;
    for (const Case& c : cases) {
        // The jobs get the numbers 1 to 7 in the order of the table, and the checks below find
        // each row's job again by that number.
        JobRecord r = sample(++n);
        r.kind = c.kind;
        r.offline = c.offline;
        r.project = c.project;
        r.written = c.written;
        r.writing = c.writing;
        r.connectionNo = 7;
        // Written by a journal and not through the registry, so that the registry meets the files
        // as those of an earlier run. The state is Writing in every row, also where no copy was
        // under way.
        ASSERT_TRUE(journal.write(r)) << c.name;
    }
    // The usage records of the interrupted copies go here, and the test reads them back from
    // log/sessions.
    mkdir(dir_.path("log").c_str(), 0700);
    JobRestart restart;
    restart.records.logDir = dir_.path("log");
    // Plays the part of the spool, which holds one project only. The disc copy and the blank job
    // have an empty project and so are not kept either.
    restart.projectKept = [](const std::string& id) { return id == "alice-kept"; };
    JobRegistry& registry = JobRegistry::instance();
    registry.open(
        dir_.path(), [](const std::string&) {}, restart);

    std::vector<int> resumed;
    for (const std::shared_ptr<JobEntry>& job : registry.takeResumable())
        resumed.push_back(job->number());
    // Only the two jobs that went back to the queue are handed out. Job 4 also has its project in
    // the spool, but all its copies are written.
    EXPECT_EQ((std::vector<int>{1, 2}), resumed);
    EXPECT_TRUE(registry.takeResumable().empty()) << "taken once";
    std::vector<JobRecord> listed = registry.list(JobCaller(), true);
    n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // n is still the number of the row before, hence the + 1. It goes up only after the job
        // was found.
        auto it = std::find_if(
            listed.begin(), listed.end(), [&](const JobRecord& r) { return r.number == n + 1; });
        // Has to stop the test, because the iterator is dereferenced next.
        ASSERT_NE(listed.end(), it);
        const JobRecord& r = *it;
        n++;
        EXPECT_EQ(JobRecord::stateName(c.after), JobRecord::stateName(r.state));
        EXPECT_EQ(c.failed, r.failed) << "one copy had failed before";
        EXPECT_EQ(0, r.writing);
        EXPECT_EQ(0, r.connectionNo) << "the number named a connection of the earlier run";
        // Queued is the one unfinished state among those expected, so each other row must count as
        // ended.
        EXPECT_EQ(c.after == JobState::Queued, !r.isEnded());
        if (c.after == JobState::Interrupted) {
            EXPECT_EQ("ERR interrupted by restart", r.finalLine);
        }
        // What the journal holds is what the registry says.
        std::string why;
        JobRecord back;
        // The settled state must be in the file as well as in memory. Otherwise a second restart
        // would find the job unfinished and count the same copies as failed again.
        ASSERT_TRUE(JobRecord::fromText(dir_.read(std::to_string(r.number) + ".job"), &back, &why));
        EXPECT_EQ(r.toText(), back.toText());
    }
    // One usage record per copy cut short, each with the restart's status.
    std::istringstream sessions(dir_.read("log/sessions"));
    int records = 0;
    // The ending is 26 characters long: " SD " has 4 and "interrupted_by_restart" has 22. SD is
    // the copy kind from sample(), and the blanks of the status are written as underscores.
    for (std::string line; std::getline(sessions, line); records++)
        EXPECT_EQ(" SD interrupted_by_restart", line.substr(line.size() - 26)) << line;
    // Four rows of the table have a copy being written: both offline burns with one written copy,
    // the online burn and the disc copy.
    EXPECT_EQ(4, records);
    // The spool keeps the projects of the jobs that go on, and only those.
    EXPECT_TRUE(registry.keeps("alice-kept"));
    EXPECT_FALSE(registry.keeps("alice-gone"));
}

TEST_F(JobJournalTest, AFollowerThatFallsBehindIsDroppedAndTheJobGoesOn)
{
    JobRegistry& registry = JobRegistry::instance();
    registry.open(dir_.path(), [](const std::string&) {});
    std::shared_ptr<JobEntry> job = registry.submit(JobRecord());
    // Nothing is taken from this follower until the loop is over, so its waiting lines pile up,
    // while the reader empties its own after each line.
    std::shared_ptr<JobFollower> slow = registry.follow(*job);
    std::shared_ptr<JobFollower> reader = registry.follow(*job);
    std::string line(1000, 'p');
    std::vector<std::string> lines;
    std::string finalLine;
    // Each line counts as 1001, its 1000 characters and one for the line end. The last round
    // starts at or below the limit and goes past it, so the slow follower is over the limit when
    // the loop ends, and the reader has at most one line waiting at a time.
    for (size_t sent = 0; sent <= JobRegistry::FollowerLimit; sent += line.size() + 1) {
        registry.publish(*job, line);
        // take() returns true once nothing more will come, which must not happen while the job
        // runs and the reader keeps up.
        if (reader->take(lines, 0, &finalLine))
            FAIL() << "the reader was dropped";
    }
    // True alone does not say why the lines stopped. The final line does: it stays empty for a
    // follower that was dropped and holds the job's last line for one that saw the end.
    EXPECT_TRUE(slow->take(lines, 0, &finalLine)) << "over";
    EXPECT_EQ("", finalLine) << "dropped, not ended";
    registry.end(*job, JobState::Done, "OK cdrecord success");
    // Dropping the slow follower left the job and the other follower alone, so the reader still
    // gets the end.
    EXPECT_TRUE(reader->take(lines, 1000, &finalLine));
    EXPECT_EQ("OK cdrecord success", finalLine);
}

} // namespace

// The figures of the metrics page: the jobs in each unfinished state follow every change,
// each job's end counts once (those ended before count from before the test, the counts
// being the process's since its start), and a restart counts the jobs it interrupts.
TEST_F(JobJournalTest, StateCountsFollowEveryChangeAndEachEndCountsOnce)
{
    JobRegistry& registry = JobRegistry::instance();
    registry.open(dir_.path(), [](const std::string&) {});
    // The two jobs differ in kind, so each count looked at belongs to one of them: Copy to a,
    // Blank to b.
    long long cancelledBefore = registry.jobsEnded(JobKind::Copy, JobState::Cancelled);
    long long failedBefore = registry.jobsEnded(JobKind::Copy, JobState::Failed);
    long long interruptedBefore = registry.jobsEnded(JobKind::Blank, JobState::Interrupted);
    JobRecord copy;
    copy.kind = JobKind::Copy;
    JobRecord blank;
    blank.kind = JobKind::Blank;
    std::shared_ptr<JobEntry> a = registry.submit(copy);
    std::shared_ptr<JobEntry> b = registry.submit(blank);
    EXPECT_EQ(2, registry.jobsIn(JobState::Queued));

    // Claiming a writer is what moves the job from Queued to Reserved. No setState() is needed for
    // it.
    registry.claimWriter(*a, 0);
    EXPECT_EQ(1, registry.jobsIn(JobState::Queued));
    EXPECT_EQ(1, registry.jobsIn(JobState::Reserved));
    registry.setState(*a, JobState::Writing);
    CopyAttempt written;
    written.copy = 1;
    written.result = "written";
    // A copy that ended does not end its job: it stays in Writing until end() is called.
    registry.copyEnded(*a, written);
    EXPECT_EQ(0, registry.jobsIn(JobState::Reserved));
    EXPECT_EQ(1, registry.jobsIn(JobState::Writing));

    registry.end(*a, JobState::Cancelled, "ERR cancelled");
    // The first end holds. The second end() and the setState() after it change nothing: the job
    // does not return to Writing, and no failed job is counted beside the cancelled one.
    registry.end(*a, JobState::Failed, "ERR again");
    registry.setState(*a, JobState::Writing);
    EXPECT_EQ(0, registry.jobsIn(JobState::Writing));
    // jobsIn() counts unfinished jobs only, so an ended state gives 0 here. Ended jobs are found
    // through jobsEnded().
    EXPECT_EQ(0, registry.jobsIn(JobState::Cancelled));
    EXPECT_EQ(cancelledBefore + 1, registry.jobsEnded(JobKind::Copy, JobState::Cancelled));
    EXPECT_EQ(failedBefore, registry.jobsEnded(JobKind::Copy, JobState::Failed));

    // b was still queued when the server went: the next start ends it as interrupted.
    registry.reset();
    // The reset empties the counts in memory, but the file of b stays in the folder, and from it
    // the next open() learns of the job.
    EXPECT_EQ(0, registry.jobsIn(JobState::Queued));
    registry.open(dir_.path(), [](const std::string&) {});
    // The last job of the list is b, since a ended as Cancelled. It is no offline burn, so it
    // cannot go back to the queue.
    EXPECT_EQ(JobState::Interrupted, registry.list(JobCaller(), true).back().state);
    EXPECT_EQ(interruptedBefore + 1, registry.jobsEnded(JobKind::Blank, JobState::Interrupted));
    EXPECT_EQ(0, registry.jobsIn(JobState::Queued));
}
