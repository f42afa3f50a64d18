// Tests of the writer queues: suitability, ranks over all writers and the choice.
#include "queues/WriterQueues.h"

#include "queues/WriterStatus.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Writers with the given speeds for CD-R, DVD+R (the other types 0).
std::vector<WriterEntry> writers(std::initializer_list<std::pair<int, int>> speeds)
{
    // A pair becomes one entry, in order, so the position in the list is the writer's index in the
    // queues.
    std::vector<WriterEntry> list;
    for (auto [cdr, dvdr] : speeds) {
        WriterEntry e;
        e.maxSpeed[WriterEntry::CD_R] = cdr;
        e.maxSpeed[WriterEntry::DVD_PLUS_R] = dvdr;
        list.push_back(e);
    }
    return list;
}

} // namespace

TEST(WriterQueuesTest, AJobEntersTheQueuesOfTheWritersThatSuitIt)
{
    struct Case {
        const char* name;
        const char* medium;
        int speed;
        int added; // 0: refused
        const char* message; // of the refusal
    } cases[] = {
        {"CD-R at speed 0 counts as 1x", "CD-R", 0, 2, ""},
        {"an empty medium type is CD-R", "", 10, 1, ""},
        {"CD-R faster than every writer", "CD-R", 48, 0, "No 48x CD-R writer available!"},
        {"DVD+R 8x on a 4x writer", "DVD+R", 8, 0, "No 8x DVD+R writer available!"},
        {"DVD+R at speed 0 on the 4x writer", "DVD+R", 0, 1, ""},
        {"a type no writer writes, speed 0", "DVD-RW", 0, 0, "No 1x DVD-RW writer available!"},
        {"an unknown type", "BD-R", 1, 0, "No 1x BD-R writer available!"},
        {"types are compared exactly", "cd-r", 1, 0, "No 1x cd-r writer available!"},
        // Never the reader, which writes nothing: a speed below 1 asks for 1x.
        {"CD-R at a negative speed counts as 1x", "CD-R", -7, 2, ""},
        {"DVD+R at a negative speed", "DVD+R", -7, 1, ""},
        {"a type no writer writes, negative speed", "DVD-RW", -7, 0,
            "No 1x DVD-RW writer available!"},
    };
    // Two writers and a reader.
    std::vector<WriterEntry> w = writers({{16, 0}, {8, 4}, {0, 0}});
    for (const Case& c : cases) {
        WriterQueues q(w.data(), 3);
        int added = -1;
        std::string message = thrown([&] { added = q.addToWriters(5, String(c.medium), c.speed); });
        EXPECT_EQ(c.message, message) << c.name;
        if (c.added > 0) {
            EXPECT_EQ(c.added, added) << c.name;
        }
        EXPECT_EQ(c.added, q.countSuitable(String(c.medium), c.speed)) << c.name;
        EXPECT_EQ(c.added > 0 ? 0 : Queue::Absent, q.getRank(5)) << c.name;
    }
}

TEST(WriterQueuesTest, TheRankIsTheBestPlaceAndTheFreeWriterTakesTheJob)
{
    // Writer 1 writes CD-R at 16x, writer 2 CD-R at 8x and DVD+R.
    std::vector<WriterEntry> w = writers({{16, 0}, {8, 4}});
    WriterQueues q(w.data(), 2);
    EXPECT_EQ(1, q.addToWriters(1, String("CD-R"), 16)); // writer 1 only
    EXPECT_EQ(1, q.addToWriters(2, String("CD-R"), 16)); // writer 1 only
    EXPECT_EQ(1, q.addToWriters(3, String("DVD+R"), 0)); // writer 2 only
    // Writer 1 now has 1, 2, 4 and writer 2 has 3, 4. Job 4 is third in one and second in the
    // other, and its rank is the better place, 1.
    EXPECT_EQ(2, q.addToWriters(4, String("CD-R"), 8)); // behind two on 1, one on 2
    q.Queue::add(4); // the base queue is none of the writers' queues
    EXPECT_EQ(1, q.getRank(4));
    // -1 means no writer was taken. The attempt still costs the job its places, so it has to be
    // added again before it can wait on.
    EXPECT_EQ(-1, q.takeWriter(4)) << "at no head yet";
    EXPECT_EQ(Queue::Absent, q.getRank(4)) << "a take without a head leaves every queue";

    EXPECT_EQ(2, q.addToWriters(4, String("CD-R"), 8));
    q.remove(3); // writer 2 frees
    EXPECT_EQ(0, q.getRank(4));
    // Indexes start at 0, so 1 is writer 2. Taking it drops the job from the other queues but
    // keeps it at this head, which marks the writer as busy until remove().
    EXPECT_EQ(1, q.takeWriter(4));
    EXPECT_EQ(2, q.queueLength(0)) << "4 left writer 1's queue";
    EXPECT_EQ(1, q.queueLength(1)) << "and stays at writer 2's head";
    EXPECT_EQ(0, q.getRank(4));
    EXPECT_EQ(0, q.takeWriter(1)) << "the head of writer 1";
    q.remove(4);
    q.remove(1);
    EXPECT_EQ(Queue::Absent, q.getRank(4));
    // With 4 and 1 gone, job 2 moves up to the head of writer 1.
    EXPECT_EQ(0, q.getRank(2));
    EXPECT_EQ(Queue::Absent, q.getRank(42)) << "an id in no queue";
}

// Adding to several queues isn't undone when one of them is full, so the caller has to remove the
// id after the exception.
TEST(WriterQueuesTest, TheThousandAndFirstIdFailsAndTheAddedOnesStayUntilRemoved)
{
    std::vector<WriterEntry> w = writers({{8, 0}, {8, 4}});
    WriterQueues q(w.data(), 2);
    // Stops one short of the limit, as both writers take these CD-R jobs. The DVD+R job that
    // follows fits writer 2 alone and fills it.
    for (int id = 1; id < Queue::Capacity; id++)
        q.addToWriters(id, String("CD-R"), 0);
    q.addToWriters(Queue::Capacity, String("DVD+R"), 0); // writer 2 is full, writer 1 has one place
    EXPECT_EQ("too many users at the same time",
        thrown([&] { q.addToWriters(5000, String("CD-R"), 0); }));
    // Writer 1 held Capacity - 1 ids, so the new one got its last place, with that rank counted
    // from 0.
    EXPECT_EQ(Queue::Capacity - 1, q.getRank(5000)) << "queued on writer 1 before writer 2 refused";
    q.remove(5000);
    EXPECT_EQ(Queue::Absent, q.getRank(5000));
    EXPECT_EQ(Queue::Capacity - 1, q.queueLength(0));
    EXPECT_EQ(Queue::Capacity, q.queueLength(1));
    EXPECT_EQ(Queue::Absent, q.getRank(Queue::Capacity + 1));
}

TEST(WriterQueuesTest, BuildLogsTheQueueCountAndTheFirstWriter)
{
    WriterEntry e[2];
    e[0].typeName = "SIM CD-Writer 0";
    e[0].maxSpeed[WriterEntry::CD_R] = 8;
    // No speeds are set: this writer still gets a queue, but no job can enter it, hence 2 queues
    // and 1 suitable writer below.
    e[1].typeName = "SIM CD-Writer 1";
    WriterTable::instance().publish(e, 2, false, 8);
    WriterQueues::buildWriterQueues();
    ASSERT_NE(nullptr, WriterQueues::current());
    EXPECT_EQ(2, WriterQueues::current()->getNumOfQueues());
    EXPECT_EQ(1, WriterQueues::current()->addToWriters(1, String("CD-R"), 8));
    WriterQueues::buildWriterQueues(); // a reload: the new queues are empty
    EXPECT_EQ(Queue::Absent, WriterQueues::current()->getRank(1));
    // An empty table still gives a queues object, one with no queues in it. Jobs are then refused
    // with the usual message instead of meeting a null pointer.
    WriterTable::instance().clear();
    WriterQueues::buildWriterQueues();
    EXPECT_EQ(0, WriterQueues::current()->getNumOfQueues());
    EXPECT_EQ("No 1x CD-R writer available!",
        thrown([] { WriterQueues::current()->addToWriters(1, String(""), 0); }));
    // Queues and table are process-wide, so they are put back to nothing for the tests that
    // follow.
    WriterQueues::destroyCurrent();
    EXPECT_EQ(nullptr, WriterQueues::current());
}

TEST(WriterQueuesTest, QueuesAReaderHoldsOutliveRebuilds)
{
    WriterEntry e[2];
    e[0].maxSpeed[WriterEntry::CD_R] = 8;
    WriterTable::instance().publish(e, 2, false, 8);
    WriterQueues::buildWriterQueues();
    // The shared pointer keeps this set alive once a rebuild has replaced it as the current one.
    std::shared_ptr<WriterQueues> held = WriterQueues::current();
    held->addToWriters(7, String("CD-R"), 0);
    // A status page reads the queues while reloads replace them.
    std::atomic<bool> stop{false};
    std::thread page([&] {
        while (!stop) {
            // Held for the whole round, so the number of queues and their lengths come from one
            // set even if a rebuild happens in between. The next round fetches the pointer anew.
            std::shared_ptr<WriterQueues> q = WriterQueues::current();
            for (int i = 0; q && i < q->getNumOfQueues(); i++)
                EXPECT_LE(0, q->queueLength(i));
        }
    });
    for (int i = 0; i < 200; i++)
        WriterQueues::buildWriterQueues();
    // The loop in the thread ends on this flag alone; join() would wait for ever without it.
    stop = true;
    page.join();
    // Job 7 is still in the old set and wasn't carried over to the new one, whose length is 0.
    EXPECT_EQ(1, held->queueLength(0)) << "the old queues are whole";
    EXPECT_EQ(0, WriterQueues::current()->queueLength(0));
    WriterTable::instance().clear();
    WriterQueues::destroyCurrent();
}

TEST(WriterQueuesTest, APausedWriterIsPassedByAndKeepsOnlyAJobItWasGiven)
{
    // Two CD-R writers at 16x and 8x; the slots' pauses are the process's, so every
    // way out of the test puts them back.
    struct Unpause {
        ~Unpause()
        {
            WriterStatus::slot(0).paused = false;
            WriterStatus::slot(1).paused = false;
        }
    } unpause;
    std::vector<WriterEntry> w = writers({{16, 0}, {8, 0}});
    WriterQueues q(w.data(), 2);
    EXPECT_EQ(2, q.addToWriters(1, String("CD-R"), 8));
    EXPECT_EQ(2, q.addToWriters(2, String("CD-R"), 8));
    EXPECT_EQ(1, q.addToWriters(3, String("CD-R"), 16)); // writer 1 only
    EXPECT_FALSE(q.allPaused(String("CD-R"), 8));

    WriterStatus::slot(0).paused = true;
    EXPECT_EQ(0, q.getRank(1)) << "the head of writer 2";
    EXPECT_EQ(1, q.getRank(2)) << "writer 1's head place counts for nothing";
    EXPECT_EQ(Queue::Absent, q.getRank(3)) << "only in the queue of the paused writer";
    EXPECT_FALSE(q.allPaused(String("CD-R"), 8));
    EXPECT_TRUE(q.allPaused(String("CD-R"), 16));
    EXPECT_FALSE(q.allPaused(String("DVD+R"), 0)) << "no writer suits: none is paused";

    WriterStatus::slot(1).paused = true;
    EXPECT_TRUE(q.allPaused(String("CD-R"), 8));
    EXPECT_EQ(Queue::Absent, q.getRank(1));
    // Paused after the job read its rank 0: it keeps the writer it was given, and one
    // not paused comes first.
    WriterStatus::slot(1).paused = false;
    EXPECT_EQ(1, q.takeWriter(1));
    EXPECT_EQ(2, q.queueLength(0)) << "1 left writer 1's queue";
    q.remove(1);
    q.remove(2);
    EXPECT_EQ(0, q.takeWriter(3)) << "at the head of the paused writer only";
}
