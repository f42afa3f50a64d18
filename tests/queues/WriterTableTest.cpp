// The writer table, its records and the writer status slots.
#include "queues/WriterEntry.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"

#include "foundation/Exception.h"
#include "foundation/SystemHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

TEST(WriterEntry, MediumTypesAndWhatCountsAsWriting)
{
    // The order must follow the enum, because the position in this list is compared with the index
    // returned.
    const char* names[] = {"CD", "CD-R", "CD-RW", "DVD", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"};
    for (int m = 0; m < WriterEntry::NumMediumTypes; m++)
        EXPECT_EQ(m, WriterEntry::mediumTypeIndex(names[m])) << names[m];
    // Names are matched exactly: case and a trailing blank count, and an unknown type gives -1.
    for (const char* other : {"", "cd-r", "DVD-RAM", "CD-R "})
        EXPECT_EQ(-1, WriterEntry::mediumTypeIndex(other)) << other;
    WriterEntry e;
    // The plain CD and DVD columns hold reading speeds, so canWrite() must not be swayed by them.
    e.maxSpeed[WriterEntry::CD] = 16;
    e.maxSpeed[WriterEntry::DVD] = 8;
    EXPECT_FALSE(e.canWrite()) << "reading speeds only";
    e.maxSpeed[WriterEntry::DVD_PLUS_RW] = 2;
    EXPECT_TRUE(e.canWrite());
}

TEST(WriterTable, PublishesCopiesAndRefusesMissingEntries)
{
    WriterTable& t = WriterTable::instance();
    // Two more entries than the table can hold, to show further down that publish() cuts the
    // surplus off.
    WriterEntry e[WriterTable::MaxWriters + 2];
    for (int i = 0; i < WriterTable::MaxWriters + 2; i++) {
        // Address and speed carry the entry's number, so a mixed-up index shows in the checks.
        e[i].devArg = (std::string("0,") + std::to_string(i) + ",0").c_str();
        e[i].maxSpeed[WriterEntry::CD_R] = i;
    }
    t.publish(e, 2, true, 0);
    EXPECT_EQ(2, t.getNumWriters());
    EXPECT_TRUE(t.isCdReaderAvailable());
    EXPECT_EQ(1, t.getMaxWriteSpeed()) << "at least 1";
    EXPECT_STREQ("0,1,0", t.getEntry(1).devArg.cText());
    EXPECT_EQ(1, t.getMaxSpeed(1, WriterEntry::CD_R));
    // Speed lookups outside the writers or medium types answer 0, whereas getEntry() throws for a
    // missing writer.
    EXPECT_EQ(0, t.getMaxSpeed(2, WriterEntry::CD_R));
    EXPECT_EQ(0, t.getMaxSpeed(1, WriterEntry::NumMediumTypes));
    try {
        t.getEntry(2);
        ADD_FAILURE() << "entry 2 of 2";
    } catch (Exception* ex) {
        EXPECT_STREQ("no writer 2", ex->getMessage().cText());
        // The exception was thrown as a pointer and belongs to the catcher.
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
    const char* states[] = {"free", "reserved", "blanking", "creating image", "writing", "fixating",
        "verifying", "reading"};
    for (int s = 0; s < 8; s++)
        EXPECT_STREQ(states[s], WriterStatus::stateName(s));
    EXPECT_STREQ("unknown", WriterStatus::stateName(8));
    // A bad index is a programming error: it throws, and never gives another writer.
    for (int bad : {-1, WriterTable::MaxWriters, 1000}) {
        try {
            WriterStatus::slot(bad);
            ADD_FAILURE() << "slot " << bad << " did not throw";
        } catch (Exception* e) {
            EXPECT_EQ("no writer slot " + std::to_string(bad), e->getMessage().cText());
            delete e;
        }
    }
    WriterStatus& s = WriterStatus::slot(3);
    EXPECT_EQ(100, s.fifo);
    EXPECT_EQ(1, s.burnFree);
    EXPECT_EQ(-1, s.disc.isBlank);
    EXPECT_STREQ("CD-R", s.disc.mediumType.cText());

    EXPECT_EQ(nullptr, s.takePendingLine());
    s.setPendingLine(String("cancel"));
    std::unique_ptr<String> line(s.takePendingLine());
    ASSERT_TRUE(line);
    EXPECT_STREQ("cancel", line->cText());
    EXPECT_EQ(nullptr, s.takePendingLine());
}

TEST(WriterStatus, ReservingCopiesTheHoldersUserAndAddress)
{
    WriterStatus& s = WriterStatus::slot(7);
    EXPECT_EQ(nullptr, s.holder()) << "never reserved";
    int session = 0; // stands for the holder's session: only its address is kept
    // Kept as an opaque address to compare with, so it must not be followed.
    const void* owner = &session;
    String user("alice");
    s.reserve(owner, 4242, user, String("192.168.1.2"), 1234);
    user.assign("mallory"); // the holder's session changes its fields later
    EXPECT_EQ(WriterStatus::Reserved, s.state);
    EXPECT_EQ(owner, s.owner.load());
    EXPECT_EQ(4242, s.ownerPid);
    EXPECT_EQ(1234, s.reservedUntil);
    std::unique_ptr<String> holder(s.holder());
    ASSERT_TRUE(holder);
    EXPECT_STREQ("alice@192.168.1.2", holder->cText());

    s.setMediumType(String("DVD+RW"));
    std::unique_ptr<String> type(s.mediumType());
    EXPECT_STREQ("DVD+RW", type->cText());
    s.disc.isBlank = 0;
    // Returns the disc to its initial values, "CD-R" and -1 for an unknown blank state, without
    // touching the reservation.
    s.resetDisc();
    type.reset(s.mediumType());
    EXPECT_STREQ("CD-R", type->cText());
    EXPECT_EQ(-1, s.disc.isBlank);
    s.state = WriterStatus::Free;
    s.ownerPid = 0;
    // The address belongs to a local variable, so it must not stay in the shared slot after the
    // test.
    s.owner = nullptr;
}

// The holder's thread changes its slot while another thread shows it: the reader gets
// one holder's user and address together, and whole medium types, never a mixture.
TEST(WriterStatus, ReadersOnOtherThreadsSeeWholeValues)
{
    WriterStatus& s = WriterStatus::slot(8);
    // Reserved before the reader starts, because a null holder would be counted as bad by its
    // check.
    s.reserve(nullptr, 1, String("a"), String("1"), 10);
    std::atomic<bool> reading{false}, done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        // Runs at least once, so the main thread's wait for reading is certain to end.
        do {
            std::unique_ptr<String> holder(s.holder());
            std::unique_ptr<String> type(s.mediumType());
            std::string h = holder ? holder->cText() : "";
            std::string t = type->cText();
            int percent = s.percent;
            // A mixture such as "a@22" or "bb@1" matches neither holder and is counted. Failures
            // go into an atomic counter that is checked once the reader has been joined.
            if ((h != "a@1" && h != "bb@22") || (t != "CD-R" && t != "DVD+RW") || percent < 0 ||
                percent > 100)
                bad++;
            reading = true;
        } while (!done);
    });
    // Holds the changes back until the reader has done a full round; otherwise all 2000 could be
    // over before it starts.
    while (!reading)
        std::this_thread::yield();
    for (int i = 0; i < 2000; i++) {
        bool odd = i % 2 != 0;
        s.reserve(nullptr, 1, String(odd ? "bb" : "a"), String(odd ? "22" : "1"), 10 + i);
        s.setMediumType(String(odd ? "DVD+RW" : "CD-R"));
        s.state = WriterStatus::Writing;
        // Runs from 0 to 100 and starts again, so a value outside that range can't come from this
        // loop.
        s.percent = i % 101;
    }
    done = true;
    reader.join();
    EXPECT_EQ(0, bad.load());
    // Slot 8 outlives the test, so its disc, state, percentage and owner are set back.
    s.resetDisc();
    s.state = WriterStatus::Free;
    s.percent = 0;
    s.ownerPid = 0;
}

} // namespace
