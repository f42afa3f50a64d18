// The writer table, its records and the writer status slots.
#include "queues/WriterEntry.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"

#include "foundation/Exception.h"
#include "foundation/SystemHelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

TEST(WriterEntry, MediumTypesAndWhatCountsAsWriting)
{
    const char* names[] = {"CD", "CD-R", "CD-RW", "DVD", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"};
    for (int m = 0; m < WriterEntry::NumMediumTypes; m++)
        EXPECT_EQ(m, WriterEntry::mediumTypeIndex(names[m])) << names[m];
    for (const char* other : {"", "cd-r", "DVD-RAM", "CD-R "})
        EXPECT_EQ(-1, WriterEntry::mediumTypeIndex(other)) << other;
    WriterEntry e;
    e.maxSpeed[WriterEntry::CD] = 16;
    e.maxSpeed[WriterEntry::DVD] = 8;
    EXPECT_FALSE(e.canWrite()) << "reading speeds only";
    e.maxSpeed[WriterEntry::DVD_PLUS_RW] = 2;
    EXPECT_TRUE(e.canWrite());
}

TEST(WriterTable, PublishesCopiesAndRefusesMissingEntries)
{
    WriterTable& t = WriterTable::instance();
    WriterEntry e[WriterTable::MaxWriters + 2];
    for (int i = 0; i < WriterTable::MaxWriters + 2; i++) {
        e[i].devArg = (std::string("0,") + std::to_string(i) + ",0").c_str();
        e[i].maxSpeed[WriterEntry::CD_R] = i;
    }
    t.publish(e, 2, true, 0);
    EXPECT_EQ(2, t.getNumWriters());
    EXPECT_TRUE(t.isCdReaderAvailable());
    EXPECT_EQ(1, t.getMaxWriteSpeed()) << "at least 1";
    EXPECT_STREQ("0,1,0", t.getEntry(1).devArg.cText());
    EXPECT_EQ(1, t.getMaxSpeed(1, WriterEntry::CD_R));
    EXPECT_EQ(0, t.getMaxSpeed(2, WriterEntry::CD_R));
    EXPECT_EQ(0, t.getMaxSpeed(1, WriterEntry::NumMediumTypes));
    try {
        t.getEntry(2);
        ADD_FAILURE() << "entry 2 of 2";
    } catch (Exception* ex) {
        EXPECT_STREQ("no writer 2", ex->getMessage().cText());
        delete ex;
    }
    t.publish(e, WriterTable::MaxWriters + 2, false, 12);
    EXPECT_EQ(WriterTable::MaxWriters, t.getNumWriters());
    EXPECT_EQ(12, t.getMaxWriteSpeed());
    t.clear();
    EXPECT_EQ(0, t.getNumWriters());
    EXPECT_FALSE(t.isCdReaderAvailable());
}

TEST(WriterStatus, SlotsStatesAndTheHoldersOwnSlot)
{
    const char* states[] = {"free", "reserved", "blanking", "creating image", "writing", "fixating", "verifying",
                            "reading"};
    for (int s = 0; s < 8; s++)
        EXPECT_STREQ(states[s], WriterStatus::stateName(s));
    EXPECT_STREQ("unknown", WriterStatus::stateName(8));
    EXPECT_EQ(&WriterStatus::slot(0), &WriterStatus::slot(WriterStatus::MaxWriters));
    WriterStatus& s = WriterStatus::slot(3);
    EXPECT_EQ(100, s.fifo);
    EXPECT_EQ(1, s.burnFree);
    EXPECT_EQ(-1, s.disc.isBlank);
    EXPECT_STREQ("CD-R", s.disc.mediumType.cText());

    EXPECT_EQ(0, WriterStatus::ownSlotIndex()) << "no slot held";
    s.ownerPid = currentThreadId();
    EXPECT_EQ(3, WriterStatus::ownSlotIndex());
    s.ownerPid = -currentThreadId();
    EXPECT_EQ(0, WriterStatus::ownSlotIndex()) << "held only as a copy's reader";
    // A copy job holds a reader (sorted first) and a writer: its own slot is the writer's.
    WriterStatus& writer = WriterStatus::slot(5);
    writer.ownerPid = currentThreadId();
    EXPECT_EQ(5, WriterStatus::ownSlotIndex()) << "the reader's slot is not the thread's own";
    writer.ownerPid = 0;
    int other = 0;
    std::thread([&] { other = WriterStatus::ownSlotIndex(); }).join();
    EXPECT_EQ(0, other);
    s.ownerPid = 0;

    EXPECT_EQ(nullptr, s.takePendingLine());
    s.setPendingLine(String("cancel"));
    std::unique_ptr<String> line(s.takePendingLine());
    ASSERT_TRUE(line);
    EXPECT_STREQ("cancel", line->cText());
    EXPECT_EQ(nullptr, s.takePendingLine());
}

}  // namespace
