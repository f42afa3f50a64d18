// The claim of a writer, the reservation and its wait for a medium, and parallel copies,
// against the drive simulator, with a clock that does not wait.
#include "jobs/WriterClaim.h"
#include "jobs/Worker.h"

#include "JobSession.h"
#include "config/Config.h"
#include "foundation/SystemHelpers.h"
#include "jobs/CopyFailure.h"
#include "jobs/JobContext.h"
#include "jobs/JobSettings.h"
#include "queues/WriterQueues.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Matches a whole line exactly; a line that merely holds the text does not count.
bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A writer job that only waits for its medium (the reservation before a copy).
class ReserveOnly : public WriterShare {
public:
    // The writer index is noted before the reservation, because reserveWriter throws when no
    // medium comes. A test can then still see which writer the job had been given.
    void runWriterJob(JobContext& context, int) override
    {
        this->writer = context.writer();
        WriterClaim::reserveWriter(context);
    }
    // Stays -1 until the job has run, since 0 is a valid writer index.
    int writer = -1;
};

class WriterClaimTest : public ::testing::Test {
protected:
    // The default gives a reservation of one minute, from which the tests derive the 60 seconds
    // and the "1 minutes" they expect. A derived fixture that passes its own lines replaces this
    // default.
    explicit WriterClaimTest(const std::vector<std::string>& extra = {"waitForCD 1"})
        : box(extra), session(box.clock)
    {
    }
    ~WriterClaimTest() override { WriterQueues::destroyCurrent(); }

    // Call this first in a test: queues() dereferences the queues built here, and settings is read
    // again here, so a change to settings made earlier would be lost.
    void writers(int n)
    {
        box.writers(n);
        WriterQueues::buildWriterQueues();
        settings = JobSettings::read(Config::instance());
    }
    WriterQueues& queues() { return *WriterQueues::current(); }

    // Must be declared before session, which is constructed with this box's clock.
    DriveSandbox box;
    JobSession session;
    JobSettings settings;
};

TEST_F(WriterClaimTest, TheReservationAsksForAMediumAndFindsIt)
{
    writers(1);
    box.room("add cd-writer; autoload 0 CD-R");
    box.write("etc/waitForCD",
        "Please insert a CD-R(W) into writer $writerNo ($writerType).\n"
        "You have %d minutes ($reservedMinutes).\n");
    time_t start = box.clock.now();
    queues().addToWriters(300, String(""), 0);
    ASSERT_EQ(0, WriterClaim::acquireWriter(session, 300));
    // A reference, so the checks after reserveWriter see the slot's new state and not a snapshot.
    WriterStatus& slot = WriterStatus::slot(0);
    EXPECT_EQ(WriterStatus::Reserved, slot.state);
    EXPECT_EQ(currentThreadId(), slot.ownerPid);
    JobContext context(session, settings, 0);
    WriterClaim::reserveWriter(context);
    // Index 0 is shown to the client as writer 1, and both %d and $reservedMinutes become the
    // configured 1.
    EXPECT_EQ((std::vector<std::string>{"INFO Please insert a CD-R(W) into writer 1 (SIM 0).",
                  "INFO You have 1 minutes (1).", "HINT writer reserved", "HINT CD detected"}),
        session.takeLines());
    EXPECT_EQ(WriterStatus::Reserved, slot.state);
    // Exact equality is possible because the simulated clock has not moved: no wait took place, so
    // the end is start plus 1 * 60 seconds.
    EXPECT_EQ(start + 60, slot.reservedUntil);
    EXPECT_EQ(0, session.waits) << "the autoloader's disc was there at the first look";
    queues().remove(300);

    // A DVD asked for names itself in place of "CD-R(W)"; without the file a line says
    // what to insert.
    WriterClaim::sendReservationMessage(session, settings, 0, String("DVD+R"));
    EXPECT_EQ("INFO Please insert a DVD+R into writer 1 (SIM 0).", session.takeLines().at(0));
    unlink(box.path("etc/waitForCD").c_str());
    WriterClaim::sendReservationMessage(session, settings, 0, String("CD-RW"));
    EXPECT_EQ((std::vector<std::string>{"INFO Please insert a CD-RW!"}), session.takeLines());
}

// Both rows use id 300 and expect writer 0 again, so whatever the first row left queued or
// reserved would upset the second.
TEST_F(WriterClaimTest, AReservationWhoseMediumNeverComesLeavesNothingBehind)
{
    struct Case {
        const char* name;
        bool disconnect;
        const char* message;
    } cases[] = {
        {"time-out", false, "reservation timeout"},
        {"the client hangs up while it waits", true, "reservation cancelled"},
    };
    writers(2);
    box.room("add cd-writer; add cd-writer");
    for (const Case& c : cases) {
        // The hook compares a count of waits, so the count has to start afresh for each row.
        session.waits = 0;
        session.onWait = [&](int waits) {
            if (c.disconnect && waits == 2)
                session.inputEnded = true;
        };
        time_t start = box.clock.now();
        ReserveOnly share;
        WorkerTeam job(session, settings, share, String("CD-R"), 0, 1);
        // runShare lets the failure through to its caller, but only after the clean-up that the
        // next checks look for: slot free, id out of the queues, tray closed.
        EXPECT_EQ(c.message, thrown([&] { job.runShare(300); })) << c.name;
        EXPECT_EQ(0, share.writer) << c.name;
        EXPECT_EQ(WriterStatus::Free, WriterStatus::slot(0).state) << c.name;
        EXPECT_EQ(Queue::Absent, queues().getRank(300)) << c.name;
        // The id must also be gone from the queue of writer 2, which the job never got.
        EXPECT_EQ(0, queues().queueLength(0) + queues().queueLength(1)) << c.name;
        EXPECT_NE(std::string::npos, box.driveLine(0).find(" closed "))
            << c.name << ": the tray is loaded again";
        std::vector<std::string> lines = session.takeLines();
        EXPECT_TRUE(contains(lines, "HINT writer reserved")) << c.name;
        EXPECT_FALSE(contains(lines, "HINT CD detected")) << c.name;
        // A hang-up ends the wait before the minute is over. A time-out is noticed at a poll for
        // the medium, so it may come up to one poll interval late, but not early.
        if (c.disconnect) {
            EXPECT_LT(box.clock.now() - start, 60) << c.name;
        } else {
            EXPECT_GE(box.clock.now() - start, 60) << c.name;
            EXPECT_LE(box.clock.now() - start, 60 + WriterClaim::MediumPollSeconds) << c.name;
        }
        // The session is shared by the rows; left set, this flag would cancel the reservation of a
        // following row.
        session.inputEnded = false;
    }
}

TEST_F(WriterClaimTest, AJobWaitsForItsRankAndACancelEndsTheWait)
{
    writers(1);
    queues().addToWriters(100, String(""), 0); // another job holds the writer
    queues().addToWriters(301, String(""), 0);
    // Taking id 100 out during the third wait moves 301 to the front, which lets acquireWriter
    // return and explains the three status calls below.
    session.onWait = [&](int waits) {
        if (waits == 3)
            queues().remove(100);
    };
    EXPECT_EQ(0, WriterClaim::acquireWriter(session, 301));
    // One hint for three waits: an unchanged rank is not repeated.
    EXPECT_EQ((std::vector<std::string>{"HINT rank 1"}), session.takeLines());
    EXPECT_EQ(3, session.statusCalls) << "the writer status once a second";
    queues().remove(301);

    // The reader of a copy job holds its drive with the negated thread id.
    DriveSandbox::freeSlot(0);
    // This id stays queued to the end of the test, so that 302 and -4 have something to wait
    // behind.
    queues().addToWriters(-3, String(""), 0);
    EXPECT_EQ(0, WriterClaim::acquireWriter(session, -3));
    EXPECT_EQ(-currentThreadId(), WriterStatus::slot(0).ownerPid);
    EXPECT_EQ(WriterStatus::Reserved, WriterStatus::slot(0).state);

    // Queued behind it, a job of a client that hangs up.
    session.onWait = nullptr;
    session.inputEnded = true;
    queues().addToWriters(302, String(""), 0);
    // The sign of the id chooses the wording: 302 waits for a writer, -4 for a reader.
    EXPECT_EQ(
        "waiting for writer cancelled", thrown([&] { WriterClaim::acquireWriter(session, 302); }));
    queues().addToWriters(-4, String(""), 0);
    EXPECT_EQ(
        "waiting for reader cancelled", thrown([&] { WriterClaim::acquireWriter(session, -4); }));
    // acquireWriter throws without taking its id out of the queue, so whoever queued the id must
    // remove it, as runShare does for its own.
    EXPECT_EQ(1, queues().getRank(302)) << "the caller's clean-up removes the id";
}

TEST_F(WriterClaimTest, AJobForWhichEveryWriterIsPausedWaitsWithAHintEveryTenMinutes)
{
    writers(2);
    // The pauses are the process's slots': every way out of the test puts them back.
    struct Unpause {
        ~Unpause()
        {
            WriterStatus::slot(0).paused = false;
            WriterStatus::slot(1).paused = false;
        }
    } unpause;
    WriterStatus::slot(0).paused = true;
    WriterStatus::slot(1).paused = true;
    queues().addToWriters(301, String(""), 0);
    // A second a wait: writer 2 is resumed a little after the third hint.
    const int resumedAt = 2 * WriterClaim::PausedHintSeconds + 5;
    // Only writer 2 is resumed, so the claim must return index 1. With hints 600 seconds apart
    // they fall at 0, 600 and 1200, and the resume comes at wait 1205.
    session.onWait = [&](int waits) {
        if (waits == resumedAt)
            WriterStatus::slot(1).paused = false;
    };
    EXPECT_EQ(1, WriterClaim::acquireWriter(session, 301));
    EXPECT_EQ(
        std::vector<std::string>(3, "HINT all writers for CD-R are paused"), session.takeLines())
        << "once, then every ten minutes, and never a rank while no writer serves";
    // The claim succeeds on the very wait that resumes the writer, with no further one.
    EXPECT_EQ(resumedAt, session.waits.load());
    queues().remove(301);
}

// Each worker takes a copy, waits until the other has one too, then takes what is left.
class SharedCopies : public WriterShare {
public:
    // Holds a reference to the caller's pointer, because the team needs the share in its
    // constructor and so can only be made after it. The pointer must be set before the job runs.
    explicit SharedCopies(WorkerTeam*& team) : team_(team) { }
    void runWriterJob(JobContext& context, int id) override
    {
        int writer = context.writer();
        CopyTask task;
        if (!team_->takeCopy(id, writer, &task))
            return;
        // count() locks mutex_ itself, and a std::mutex is not recursive, so it must be called
        // outside the block that holds the lock.
        count(writer);
        {
            std::unique_lock<std::mutex> hold(mutex_);
            arrived_++;
            changed_.notify_all();
            // The first worker sleeps here until the second raises arrived_ to 2; the second finds
            // the condition true and goes straight on. The limit is real time: should only one
            // worker get a copy, the test fails on arrived() instead of hanging.
            changed_.wait_for(hold, std::chrono::seconds(20), [&] { return arrived_ == 2; });
        }
        while (team_->takeCopy(id, writer, &task))
            count(writer);
    }
    // Returns a copy of the map, so the caller reads it without the lock.
    std::map<int, int> copies()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return copies_;
    }
    int arrived()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return arrived_;
    }

private:
    void count(int writer)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        copies_[writer]++;
    }
    WorkerTeam*& team_;
    std::mutex mutex_; // guards copies_, arrived_
    std::condition_variable changed_;
    std::map<int, int> copies_;
    int arrived_ = 0;
};

TEST_F(WriterClaimTest, ThreeCopiesOnTwoWritersRunOnBothAtOnce)
{
    writers(2);
    WorkerTeam* team = nullptr;
    SharedCopies share(team);
    WorkerTeam job(session, settings, share, String("CD-R"), 0, 3);
    team = &job;
    // The smaller of copies and writers: 3 copies on 2 writers need 2 workers, 1 copy needs 1.
    int n = job.workersFor(3);
    ASSERT_EQ(2, n);
    EXPECT_EQ(1, job.workersFor(1));
    // The ids are the job number times 100 plus the worker's number, so job 3 queues 300 and 301.
    job.run(3, n);
    EXPECT_EQ(2, share.arrived()) << "both workers held a writer at the same time";
    std::map<int, int> copies = share.copies();
    // The size is checked first because operator[] below would insert a missing writer. Which
    // writer gets the third copy is left open: 2 + 1 and 1 + 2 both pass.
    EXPECT_EQ(2u, copies.size());
    EXPECT_EQ(3, copies[0] + copies[1]);
    EXPECT_EQ(0, job.copiesLeft());
    EXPECT_EQ(Queue::Absent, queues().getRank(300));
    EXPECT_EQ(Queue::Absent, queues().getRank(301));
    EXPECT_EQ(WriterStatus::Free, WriterStatus::slot(0).state);
    EXPECT_EQ(WriterStatus::Free, WriterStatus::slot(1).state);
}

TEST_F(WriterClaimTest, AWorkersFailureIsOnlyLoggedAndWorkerZerosIsThrown)
{
    writers(2);
    class FailOn : public WriterShare {
    public:
        void runWriterJob(JobContext&, int id) override
        {
            // Starting from a String makes both additions join text; "failed " + id alone would be
            // pointer arithmetic.
            throw new Exception(String::EMPTY + "failed " + id);
        }
    } share;
    WorkerTeam job(session, settings, share, String("CD-R"), 0, 2);
    // Worker 0 has id 700 and its exception reaches the caller of run; that of worker 701 is found
    // in the log only.
    EXPECT_EQ("failed 700", thrown([&] { job.run(7, 2); }));
    EXPECT_FALSE(box.logLines("worker 701: failed 701").empty());
    EXPECT_EQ(Queue::Absent, queues().getRank(701));
}

TEST_F(WriterClaimTest, ACopyWrittenAgainGoesToAWriterThatDidNotFailIt)
{
    writers(3);
    // Set after writers(), which reads the settings anew. One retry allows two attempts in all.
    settings.copyRetries = 1;
    class Idle : public WriterShare {
    public:
        void runWriterJob(JobContext&, int) override { }
    } share;
    WorkerTeam job(session, settings, share, String("CD-R"), 0, 1);
    struct Case {
        const char* what;
        // A bit mask, bit n for writer index n: 03 means writers 0 and 1 failed, which leaves 04,
        // writer 2. With 07 none is left, so all but the last are allowed again: 07 without bit 1
        // is 05.
        unsigned failedOn;
        int lastWriter;
        unsigned allowed;
    } cases[] = {
        {"a new copy", 0, -1, 07},
        {"failed on the first", 01, 0, 06},
        {"failed on two", 03, 1, 04},
        {"failed on every one: all but the last", 07, 1, 05},
    };
    for (const Case& c : cases) {
        CopyTask task;
        task.failedOn = c.failedOn;
        task.lastWriter = c.lastWriter;
        EXPECT_EQ(c.allowed, job.allowedWriters(task)) << c.what;
    }

    CopyTask first;
    ASSERT_TRUE(job.takeCopy(300, 0, &first));
    EXPECT_EQ(1, first.copy);
    // A failure of the project is not tried again on another writer, and this refusal uses up no
    // retry, as the next call still succeeds.
    EXPECT_FALSE(job.writeAgain(first, 0, CopyFailure(CopyFailure::Kind::Project, "may not fit")));
    EXPECT_TRUE(job.writeAgain(first, 0, CopyFailure(CopyFailure::Kind::Writer, "write error")));
    CopyTask again;
    EXPECT_FALSE(job.takeCopy(300, 0, &again)) << "not back to the writer that failed it";
    ASSERT_TRUE(job.takeCopy(301, 2, &again));
    EXPECT_EQ(1, again.copy);
    // The copy keeps its number while the attempt goes up, so a copy written again is still copy
    // 1.
    EXPECT_EQ(2, again.attempt);
    EXPECT_FALSE(job.writeAgain(again, 2, CopyFailure(CopyFailure::Kind::Writer, "write error")))
        << "the retries are used up";
    // Writer index 1 never failed this copy, yet gets nothing: a copy that is given up does not go
    // back to be taken.
    EXPECT_FALSE(job.takeCopy(302, 1, &again));
}

class ImageFileTest : public WriterClaimTest {
protected:
    ImageFileTest() : WriterClaimTest({"removeSessions on", "imageOnTheFly off"}) { }
};

TEST_F(ImageFileTest, TheImageFileIsEmptiedAfterTheJob)
{
    writers(2);
    box.write("cdimage1.iso", std::string(4096, 'x'));
    // The image file's name carries the writer index, so index 1 belongs to cdimage1.iso.
    JobContext context(session, settings, 1);
    WriterClaim::releaseImageFile(context);
    EXPECT_EQ("", box.read("cdimage1.iso"));
    // A writer index outside the table is a fault of the caller, never writer 1.
    EXPECT_EQ("no writer 2", thrown([&] { JobContext(session, settings, 2); }));
    EXPECT_EQ("no writer -1", thrown([&] { JobContext(session, settings, -1); }));
}

} // namespace
