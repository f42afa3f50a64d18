// Tests of the store's cleaner: room made ahead of the writes, in the store's order of
// eviction, on the cleaner's own thread and never with the store's lock held.
#include "spool/Store.h"
#include "spool/EvictionGuard.h"

#include "SpoolSandbox.h"
#include "foundation/Exception.h"
#include "support/Handshake.h"
#include "support/ThreadProbe.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <sys/time.h>
#include <thread>
#include <vector>

namespace {

// A spool of four older sessions of 700 KB each (old-1 the oldest), a size limit of
// 4 MB and a reserve of 1 MB: the cleaner starts above 3072 KB, writes wait above
// 4096 KB.
struct CleanerFixture {
    CleanerFixture() : box("maxMBytesInSpoolDir 4\nreservedMBytes 1\nmaxOpenSessions 4\n")
    {
        for (int i = 1; i <= 4; i++)
            box.makeSessionDir("old-" + std::to_string(i), 700, 1, 1, 1000 * i);
        EXPECT_TRUE(Store::rebuild());
        store = Store::current().get();
    }
    Session* open(int connection, const char* user, const char* name, bool discard)
    {
        return store->createSession(waiter, connection, user, name, discard);
    }
    // Writes kb KB into the open file of s, in pieces of at most 100 KB.
    static void writeKB(Session* s, int kb)
    {
        std::string piece(100 * 1024, 'k');
        for (int left = kb; left > 0; left -= 100)
            s->putFileContinue(piece.data(), std::min(left, 100) * 1024);
    }
    void expectConsistent()
    {
        int sessions, size;
        box.recount(&sessions, &size);
        EXPECT_EQ(sessions, store->getSessionsTotal());
        EXPECT_EQ(size, store->getSizeInKBytes());
    }
    SpoolSandbox box;
    Store* store = nullptr;
    PollingWaiter waiter;
};

// Records which sessions were deleted, in order, and on which threads.
struct DeletionLog {
    void install(Store* store)
    {
        store->setDeletionHook([this](const char* id) {
            std::lock_guard<std::mutex> hold(mutex);
            ids.push_back(id);
            threads.push_back(kernelThreadId());
        });
    }
    std::mutex mutex; // guards ids and threads
    std::vector<std::string> ids;
    std::vector<pid_t> threads;
};

// Holds the deletion of one session until released; others pass.
// Holds the deletion of one session (with holdAll, of every session) until released;
// entered is signalled when that one's deletion begins.
struct HeldDeletion {
    void install(Store* store, const std::string& heldId)
    {
        id = heldId;
        store->setDeletionHook([this](const char* deleting) {
            bool awaited = id == deleting;
            if (!awaited && !holdAll)
                return;
            {
                std::lock_guard<std::mutex> hold(mutex);
                held.push_back(deleting);
            }
            if (awaited)
                entered.signal();
            release.wait(20000);
        });
    }
    std::vector<std::string> heldIds()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return held;
    }
    std::string id;
    bool holdAll = false;
    Handshake entered, release;
    std::mutex mutex; // guards held
    std::vector<std::string> held;
};

// Opens "me-now", holds the deletion of heldId and writes kb KB into a file of the
// session, which brings the cleaner to heldId; returns once its deletion is held.
Session* writeUntilHeld(CleanerFixture& f, HeldDeletion& held, const std::string& heldId, int kb)
{
    held.install(f.store, heldId);
    Session* s = f.open(1, "me", "now", true);
    s->putFileStart("f");
    CleanerFixture::writeKB(s, kb);
    EXPECT_TRUE(held.entered.wait(10000)) << "the cleaner did not come to " << heldId;
    return s;
}

// Runs a call on a thread of its own, for a test that must see it wait.
class CallInThread {
public:
    explicit CallInThread(std::function<void()> call)
        : thread_([this, call] {
              tid_ = kernelThreadId();
              started_.signal();
              call();
              done_ = true;
          })
    {
    }
    ~CallInThread() { join(); }
    // True once the call waits on a lock or a condition and has not returned.
    bool waits()
    {
        return started_.wait(10000) && waitUntilBlockedIn(tid_, {SYS_futex}, 10000) && !done_;
    }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> done_{false};
    Handshake started_;
    std::thread thread_;
};

} // namespace

TEST(StoreCleanerTest, RoomIsMadeAheadOfTheWritesOldestFirstOnTheCleanersThread)
{
    CleanerFixture f;
    DeletionLog deleted;
    deleted.install(f.store);
    Session* s = f.open(1, "me", "now", true);
    s->putFileStart("big");
    // 2800 + 400 KB: within the reserve, under the limit. The write does not wait; the
    // cleaner takes the oldest session and stops once 1 MB is free again.
    CleanerFixture::writeKB(s, 400);
    ASSERT_TRUE(f.store->waitForCleaner(10000));
    EXPECT_EQ(std::vector<std::string>{"old-1"}, deleted.ids);
    EXPECT_EQ(2500, f.store->getSizeInKBytes());
    // 2500 + 1700 KB: over the limit on the way. The writes get their room from the
    // cleaner, which again takes the oldest first.
    CleanerFixture::writeKB(s, 1700);
    ASSERT_TRUE(f.store->waitForCleaner(10000));
    // The cleaner deletes several trees at once, so the hook of old-3 may run before
    // that of old-2; what shows the order is that the three oldest went and the
    // newest stayed.
    std::vector<std::string> ids = deleted.ids;
    std::sort(ids.begin() + 1, ids.end());
    EXPECT_EQ((std::vector<std::string>{"old-1", "old-2", "old-3"}), ids);
    EXPECT_TRUE(f.box.exists("spool/old-4"));
    EXPECT_LE(f.store->getSizeInKBytes(), 3072);
    for (pid_t t : deleted.threads)
        EXPECT_NE(kernelThreadId(), t) << "a write deleted a session itself";
    s->putFileEnd(-1, 0);
    delete s;
    f.expectConsistent();
}

TEST(StoreCleanerTest, AnOpenSessionIsNeverEvictedAndOnceClosedTakesItsTurn)
{
    CleanerFixture f;
    DeletionLog deleted;
    deleted.install(f.store);
    Session* reopened = f.open(1, "old", "1", false);
    // Older than every other one, but open.
    struct timeval t[2] = {{10, 0}, {10, 0}};
    utimes(f.box.spool("old-1").c_str(), t);
    Session* s = f.open(2, "me", "now", true);
    s->putFileStart("f");
    CleanerFixture::writeKB(s, 400);
    ASSERT_TRUE(f.store->waitForCleaner(10000));
    EXPECT_EQ(std::vector<std::string>{"old-2"}, deleted.ids);
    EXPECT_TRUE(f.box.exists("spool/old-1/Pyxserver.info"));
    // Closed, and still the oldest, it is the next to go: the cleaner does not keep to
    // the spool as it read it while the session was open.
    delete reopened;
    utimes(f.box.spool("old-1").c_str(), t);
    CleanerFixture::writeKB(s, 800);
    ASSERT_TRUE(f.store->waitForCleaner(10000));
    EXPECT_EQ((std::vector<std::string>{"old-2", "old-1"}), deleted.ids);
    s->putFileEnd(-1, 0);
    delete s;
    f.expectConsistent();
}

// The project of a job still to be written is kept whether a session has it open or
// not (a job that a restart runs again opens it only later), however old it is.
TEST(StoreCleanerTest, AProjectTheGuardKeepsIsNeverEvicted)
{
    struct KeepOne : EvictionGuard {
        KeepOne() { Store::setEvictionGuard(this); }
        ~KeepOne() { Store::setEvictionGuard(nullptr); }
        bool keeps(const char* id) override { return std::string(id) == "old-1"; }
    } guard;
    CleanerFixture f;
    DeletionLog deleted;
    deleted.install(f.store);
    Session* s = f.open(1, "me", "now", true);
    s->putFileStart("f");
    // Over the limit on the way: the write's room comes from the others.
    CleanerFixture::writeKB(s, 1700);
    ASSERT_TRUE(f.store->waitForCleaner(10000));
    std::vector<std::string> ids = deleted.ids;
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<std::string>{"old-2", "old-3", "old-4"}), ids);
    EXPECT_TRUE(f.box.exists("spool/old-1/Pyxserver.info"));
    s->putFileEnd(-1, 0);
    delete s;
    f.expectConsistent();
}

// While the cleaner deletes a tree, other connections write, open and remove sessions;
// the session being deleted cannot be opened until it is gone, and comes back new.
TEST(StoreCleanerTest, NothingWaitsForADeletionButTheSessionBeingDeleted)
{
    CleanerFixture f;
    f.box.makeSessionDir("other-gone", 10, 1, 1, 5000);
    ASSERT_TRUE(Store::rebuild());
    f.store = Store::current().get();
    HeldDeletion held;
    Session* s = writeUntilHeld(f, held, "old-1", 400);
    CleanerFixture::writeKB(s, 10);
    Session* other = f.open(2, "other", "new", true);
    delete other;
    f.store->removeSession("other-gone");
    EXPECT_FALSE(f.box.exists("spool/other-gone"));

    std::atomic<Session*> reopened{nullptr};
    CallInThread opener([&] { reopened = f.open(3, "old", "1", false); });
    EXPECT_TRUE(opener.waits()) << "the open of the session being deleted did not wait";
    held.release.signal();
    opener.join();
    ASSERT_NE(nullptr, reopened.load());
    EXPECT_EQ(0, reopened.load()->getSizeInKBytes());
    delete reopened.load();
    s->putFileEnd(-1, 0);
    delete s;
    ASSERT_TRUE(f.store->waitForCleaner(10000));
    f.expectConsistent();
}

TEST(StoreCleanerTest, DestroyingTheStoreWaitsForTheTreesBeingDeletedAndStopsTheCleaner)
{
    CleanerFixture f;
    HeldDeletion held;
    held.holdAll = true;
    // Two victims are needed: old-1, and old-2 unless the stop comes first.
    Session* s = writeUntilHeld(f, held, "old-1", 1200);
    s->putFileEnd(-1, 0);
    delete s;

    CallInThread destroyer([] { Store::destroyCurrent(); });
    EXPECT_TRUE(destroyer.waits()) << "the store went before its cleaner ended";
    held.release.signal();
    destroyer.join();
    // The deletions under way ended; none began after the stop.
    std::vector<std::string> begun = held.heldIds();
    for (const char* id : {"old-1", "old-2", "old-3", "old-4", "me-now"}) {
        bool wasBegun = std::find(begun.begin(), begun.end(), id) != begun.end();
        EXPECT_EQ(wasBegun, !f.box.exists(std::string("spool/") + id)) << id;
    }
    EXPECT_LE(begun.size(), 2u);
    // What is left counts as a fresh build counts it.
    ASSERT_TRUE(Store::rebuild());
    f.store = Store::current().get();
    f.store->setDeletionHook(nullptr);
    ASSERT_TRUE(f.store->waitForCleaner(10000));
    f.expectConsistent();
}

// A spool near its limit, a session closing: nothing goes until a write needs room,
// ahead of need no project closed in the last ten minutes goes, and a write over the
// limit takes the oldest first.
TEST(StoreCleanerTest, AClosedProjectStaysUntilAWriteNeedsItsRoom)
{
    SpoolSandbox box("maxMBytesInSpoolDir 4\nreservedMBytes 1\nmaxOpenSessions 4\n");
    box.makeSessionDir("old-1", 700, 1, 1, 1000);
    box.makeSessionDir("recent-1", 700, 1, 1, time(nullptr) - 60);
    ASSERT_TRUE(Store::rebuild());
    Store* store = Store::current().get();
    DeletionLog deleted;
    deleted.install(store);
    PollingWaiter waiter;
    Session* a = store->createSession(waiter, 1, "me", "now", true);
    a->putFileStart("f");
    CleanerFixture::writeKB(a, 1400);
    Session* b = store->createSession(waiter, 2, "me", "closing", true);
    b->putFileStart("f");
    // 3300 KB: within the reserve of the limit. Ahead of need only the old one goes.
    CleanerFixture::writeKB(b, 500);
    b->putFileEnd(-1, 0);
    ASSERT_TRUE(store->waitForCleaner(10000));
    EXPECT_EQ(std::vector<std::string>{"old-1"}, deleted.ids);
    // 3200 KB, within the reserve again, but only a project closed a minute ago is left.
    CleanerFixture::writeKB(a, 600);
    ASSERT_TRUE(store->waitForCleaner(10000));
    EXPECT_EQ(std::vector<std::string>{"old-1"}, deleted.ids);
    // On a spool as full, a close evicts nothing.
    delete b;
    ASSERT_TRUE(store->waitForCleaner(10000));
    EXPECT_EQ(std::vector<std::string>{"old-1"}, deleted.ids);
    EXPECT_TRUE(box.exists("spool/me-closing/Pyxserver.info"));
    // 4200 KB, over the limit: the write takes the older of the two recent ones, and
    // the one closed last stays.
    CleanerFixture::writeKB(a, 1000);
    ASSERT_TRUE(store->waitForCleaner(10000));
    EXPECT_EQ((std::vector<std::string>{"old-1", "recent-1"}), deleted.ids);
    EXPECT_TRUE(box.exists("spool/me-closing/Pyxserver.info"));
    EXPECT_EQ(3500, store->getSizeInKBytes());
    a->putFileEnd(-1, 0);
    delete a;
}
