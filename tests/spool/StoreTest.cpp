// Tests of the spool store: session IDs, the recount, session creation and removal,
// the waiting line, space management and the write path.
#include "spool/Store.h"

#include "SpoolSandbox.h"
#include "foundation/Exception.h"
#include "spool/ByteSource.h"
#include "spool/UploadStream.h"
#include "support/Handshake.h"
#include "support/ThreadProbe.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>

namespace {

// Tests that need a prepared spool pass build as false, lay out the directories, call
// Store::rebuild() and then set store themselves. The pointer is raw and doesn't keep the store
// alive, so it has to be fetched again after a rebuild unless a shared_ptr still holds the old
// store.
struct StoreFixture {
    explicit StoreFixture(const std::string& config = "", bool build = true) : box(config)
    {
        if (build) {
            EXPECT_TRUE(Store::rebuild());
            store = Store::current().get();
        }
    }
    // The store's counters equal what a fresh build would count.
    void expectConsistent()
    {
        // The recount reads the info files on disk, so an update that reached the memory counters
        // but not Pyxserver.info, or the other way round, shows up here.
        int sessions, size;
        box.recount(&sessions, &size);
        EXPECT_EQ(sessions, store->getSessionsTotal());
        EXPECT_EQ(size, store->getSizeInKBytes());
    }
    Session* open(int connection, const char* user, const char* name, bool discard)
    {
        return store->createSession(waiter, connection, user, name, discard);
    }
    // The sandbox is the member that tears the store down, in its destructor. Sessions aren't
    // owned by the fixture: the test deletes them before it ends.
    SpoolSandbox box;
    Store* store = nullptr;
    PollingWaiter waiter;
};

} // namespace

// An ID is the user, a '-' and the name, cut to 64 characters. A user of 70 is cut to 63, which
// with the '-' fills the ID and leaves nothing for the name. A user of 10 leaves 64 - 11 = 53
// characters for the name. Any '-' or '/' inside either part becomes '_', so the first '-' in an
// ID is the one between user and name.
TEST(StoreTest, SessionIDsCutAndMapSeparators)
{
    const std::string user70(70, 'u');
    const std::string user10(10, 'v');
    const std::string name80(80, 'n');
    struct Case {
        const char* label;
        std::string user, name, expected;
    } cases[] = {
        {"plain", "alice", "disc", "alice-disc"},
        {"separators", "a-b/c", "x/y-z", "a_b_c-x_y_z"},
        {"long user", user70, "disc", std::string(63, 'u') + "-"},
        {"room for name", user10, name80, user10 + "-" + std::string(53, 'n')},
        {"empty name", "bob", "", "bob-"},
        {"anonymous owner", ":unknown", "0001", ":unknown-0001"},
    };
    for (const Case& c : cases) {
        // makeSessionID hands over a heap String that the caller has to delete.
        std::unique_ptr<String> id(Store::makeSessionID(c.user.c_str(), c.name.c_str()));
        EXPECT_EQ(c.expected, id->cText()) << c.label;
        EXPECT_LE(id->length(), Store::MaxIDLength) << c.label;
    }
}

TEST(StoreTest, BuildRecountsSessionDirectories)
{
    // The directories must be there before the build, since that is when they are counted.
    StoreFixture f("", false);
    f.box.makeSessionDir("a-one", 10, 1, 1);
    f.box.makeSessionDir("b-two", 20, 2, 1);
    mkdir(f.box.spool("no-info").c_str(), 0700);
    f.box.write("spool/plain-file", "x");
    f.box.makeSessionDir("c-nosize", 0, 0, 0);
    // This replaces the info file with one that has no sizeInKBytes line. The directory still
    // counts as a session, with 0 KB.
    f.box.write("spool/c-nosize/Pyxserver.info", "files=3\n");
    ASSERT_TRUE(Store::rebuild());
    // a-one, b-two and c-nosize count, for 10 + 20 + 0 = 30 KB. The directory without an info file
    // and the plain file don't. The limit of 3 open sessions is the default, as the configuration
    // sets none.
    EXPECT_EQ(3, Store::current()->getSessionsTotal());
    EXPECT_EQ(30, Store::current()->getSizeInKBytes());
    EXPECT_EQ(3, Store::current()->getMaxOpenSessions());
}

// A number is taken from an ID that starts with ':' and has one to nine digits, and nothing else,
// after its '-'. Every other form yields 0: ten digits, a trailing letter, a '_' before the
// digits, no digits at all, or a user without the ':'.
TEST(StoreTest, BuildFindsTheHighestAnonymousConnectionNumber)
{
    const struct {
        const char* id;
        int number;
    } cases[] = {
        {":unknown-0007", 7},
        {":sys_a_b-0123", 123},
        {":unknown-999999999", 999999999},
        {":unknown-1234567890", 0},
        {":unknown-", 0},
        {":unknown-12a", 0},
        {"alice-0999", 0},
        {":unknown", 0},
        {":unknown-_0001", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.number, Store::anonymousNo(c.id)) << c.id;

    StoreFixture f("", false);
    f.box.makeSessionDir(":unknown-0012", 1, 1, 1);
    f.box.makeSessionDir(":unknown-0003", 1, 1, 1);
    f.box.makeSessionDir("alice-5000", 1, 1, 1);
    mkdir(f.box.spool(":other-0040").c_str(), 0700); // no info file: the name is taken all the same
    ASSERT_TRUE(Store::rebuild());
    // The candidates are 12, 3 and 40. alice-5000 doesn't take part, because its ID lacks the
    // leading ':'.
    EXPECT_EQ(40, Store::current()->getHighestAnonymousNo());
}

TEST(StoreTest, BuildWithoutSpoolDirLeavesNoStore)
{
    // The sandbox drops its own spoolDir line when the test supplies one, so this path is the one
    // in effect.
    SpoolSandbox box("spoolDir /nonexistent/pyx-spool\n");
    EXPECT_FALSE(Store::rebuild());
    EXPECT_EQ(nullptr, Store::current());
    // rebuild() turns the failure into false and leaves no current store. Constructing a Store
    // directly lets the reason through as an exception.
    EXPECT_EQ("spoolDir does not exist", thrown([] { Store s; }));
}

TEST(StoreTest, ImageFilesAreTruncatedAndReservedOnTheSpoolDevice)
{
    // The writer table and the old image have to be in place before the build, because the
    // constructor prepares the image files of the writers published by then.
    StoreFixture f("imageOnTheFly off\nmaxMBytesInSpoolDir 100\nmaxMBytesPerSession 10\n", false);
    WriterEntry writers[2];
    writers[0].imageFile = f.box.spool("cdimage0.iso").c_str();
    writers[1].imageFile = f.box.spool("cdimage1.iso").c_str();
    WriterTable::instance().publish(writers, 2, false, 1);
    f.box.write("spool/cdimage0.iso", std::string(5000, 'x'));
    ASSERT_TRUE(Store::rebuild());
    std::shared_ptr<Store> s = Store::current();
    // The 5000 bytes of the first image are gone, and the second image, which didn't exist, has
    // been created.
    EXPECT_EQ("", f.box.read("spool/cdimage0.iso"));
    EXPECT_TRUE(f.box.exists("spool/cdimage1.iso"));
    EXPECT_TRUE(s->isImageOnSpoolDevice(0));
    EXPECT_TRUE(s->isImageOnSpoolDevice(1));
    // Each image on the spool's device sets aside the size of one full session: 102400 - 2 * 10240
    // = 81920 KB remain for sessions.
    EXPECT_EQ(100 * 1024 - 2 * 10 * 1024, s->getMaxSizeInKBytes());

    writers[1].imageFile = "/nonexistent/dir/cdimage1.iso";
    WriterTable::instance().publish(writers, 2, false, 1);
    // The second Store is built directly, so its failure doesn't touch the current one, which s
    // still holds.
    EXPECT_EQ("can't create imageFile", thrown([] { Store s2; }));
}

TEST(StoreTest, NewOpenAndDiscardOfOneSession)
{
    StoreFixture f;
    Session* s = f.open(1, "alice", "disc", true);
    EXPECT_TRUE(f.box.exists("spool/alice-disc/Pyxserver.info"));
    EXPECT_EQ(1, f.store->getOpenSessions());
    EXPECT_EQ(1, f.store->getSessionsTotal());
    s->putFileStart("a.txt");
    s->putFileContinue("hello", 5);
    s->putFileEnd(0644, 1000000000);
    // Deleting the Session is what closes it: it gives back the open slot and the place in the
    // queue, while the directory stays in the spool.
    delete s;
    EXPECT_EQ(0, f.store->getOpenSessions());
    EXPECT_EQ(0, f.store->getQueue().size());
    f.expectConsistent();

    // Reopening keeps the files and counts and makes the directory the newest.
    struct timeval old[2] = {{1000, 0}, {1000, 0}};
    // The directory is backdated so that the new time set by the reopening can be told from the
    // old one. Eviction goes by this time, so a reopened project moves to the end of that order.
    utimes(f.box.spool("alice-disc").c_str(), old);
    s = f.open(2, "alice", "disc", false);
    EXPECT_EQ(1, s->getFiles());
    // The 5 bytes count as 1 KB: sizes are rounded up to whole kilobytes.
    EXPECT_EQ(1, s->getSizeInKBytes());
    struct stat st;
    ASSERT_EQ(0, stat(f.box.spool("alice-disc").c_str(), &st));
    EXPECT_GT(st.st_mtime, 1000);
    EXPECT_TRUE(f.box.exists("spool/alice-disc/track001/a.txt"));
    delete s;
    EXPECT_EQ(1, f.store->getSessionsTotal());
    f.expectConsistent();

    // A new session of the same name starts afresh.
    s = f.open(3, "alice", "disc", true);
    EXPECT_EQ(0, s->getFiles());
    EXPECT_EQ(0, s->getTracks());
    EXPECT_FALSE(f.box.exists("spool/alice-disc/track001"));
    delete s;
    // The directory is reused under the same ID, so the total stays at 1 and doesn't count the
    // discarded session again.
    EXPECT_EQ(1, f.store->getSessionsTotal());
    EXPECT_EQ("sizeInKBytes=0\nfiles=0\ntracks=0\n", f.box.read("spool/alice-disc/Pyxserver.info"));
    f.expectConsistent();
}

// A refused call must leave no trace: after each failure the queue and the open count still show
// just the session of connection 1. A leftover queue entry would hold a slot that no close ever
// gives back.
TEST(StoreTest, ActiveSessionsAndForeignEntriesAreRefused)
{
    StoreFixture f;
    Session* s = f.open(1, "bob", "p", true);
    EXPECT_EQ("The session ID is already active.", thrown([&] { f.open(2, "bob", "p", false); }));
    EXPECT_EQ("Cannot remove an active session.", thrown([&] { f.store->removeSession("bob-p"); }));
    EXPECT_EQ(1, f.store->getQueue().size());
    // A plain file now has the name that the session directory bob-file would need.
    f.box.write("spool/bob-file", "not a directory");
    EXPECT_EQ("Cannot get session directory.", thrown([&] { f.open(3, "bob", "file", true); }));
    EXPECT_EQ(1, f.store->getOpenSessions());
    EXPECT_EQ(1, f.store->getQueue().size());
    delete s;
    // The same call that was refused above succeeds once the session is closed. The plain file
    // stays in the spool and isn't counted.
    f.store->removeSession("bob-p");
    EXPECT_FALSE(f.box.exists("spool/bob-p"));
    EXPECT_EQ(0, f.store->getSessionsTotal());
    f.expectConsistent();
}

TEST(StoreTest, ThirdConnectionWaitsForASlot)
{
    // Ranks start at 0, so with two slots the highest rank that may go on is 1. Connection 3
    // enters at rank 2 and waits until a close moves it up.
    StoreFixture f("maxOpenSessions 2\n");
    Session* a = f.open(1, "u", "a", true);
    Session* b = f.open(2, "u", "b", true);
    std::atomic<Session*> c{nullptr};
    // The waiting thread gets a waiter of its own, because the test reads the limit and rank
    // recorded in it, and the fixture's waiter serves the other opens.
    PollingWaiter waiter3;
    std::thread t([&] { c = f.store->createSession(waiter3, 3, "u", "c", true); });
    // The handshake comes after both fields are recorded, so they can be read from here on while
    // the other thread goes on polling.
    EXPECT_TRUE(waiter3.waiting.wait(10000));
    EXPECT_EQ(nullptr, c.load());
    EXPECT_EQ(1, waiter3.lastLimit);
    EXPECT_EQ(2, waiter3.firstRank);
    // Closing the first session moves connection 3 from rank 2 to 1, which its polling loop sees
    // within a few milliseconds.
    delete a;
    t.join();
    ASSERT_NE(nullptr, c.load());
    EXPECT_EQ(2, f.store->getOpenSessions());

    // A cancelled wait leaves the line.
    PollingWaiter waiter4;
    // Set in advance, this ends the wait on the first pass of the loop: both slots are taken, so
    // rank 2 is over the limit of 1.
    waiter4.cancel = true;
    EXPECT_EQ("Waiting for session cancelled.",
        thrown([&] { f.store->createSession(waiter4, 4, "u", "d", true); }));
    EXPECT_EQ(Queue::Absent, f.store->getQueue().getRank(4));
    delete b;
    delete c.load();
    EXPECT_EQ(0, f.store->getQueue().size());
    f.expectConsistent();
}

TEST(StoreTest, SpoolOverItsLimitEvictsOldestInactiveSessions)
{
    // The limit is 1024 KB and the reserve is 0, so no room is made ahead of need and the
    // evictions below come from the writes themselves.
    StoreFixture f("maxMBytesInSpoolDir 1\nreservedMBytes 0\n", false);
    f.box.makeSessionDir("old-1", 300, 1, 1, 1000);
    f.box.makeSessionDir("old-2", 300, 1, 1, 2000);
    f.box.makeSessionDir("old-3", 300, 1, 1, 3000);
    ASSERT_TRUE(Store::rebuild());
    f.store = Store::current().get();
    EXPECT_EQ(900, f.store->getSizeInKBytes());
    Session* s = f.open(1, "me", "now", true);
    s->putFileStart("big");
    std::string piece(300 * 1024, 'x');
    s->putFileContinue(piece.data(), static_cast<int>(piece.size()));
    // 1200 KB > 1024 KB: only the oldest has to go.
    EXPECT_FALSE(f.box.exists("spool/old-1"));
    EXPECT_TRUE(f.box.exists("spool/old-2"));
    EXPECT_EQ(900, f.store->getSizeInKBytes());
    // Both pieces go the same way: 900 + 300 = 1200 KB is over 1024, the oldest project goes, and
    // 900 KB are left. After the second one, all 900 KB belong to the open session.
    s->putFileContinue(piece.data(), static_cast<int>(piece.size()));
    s->putFileContinue(piece.data(), static_cast<int>(piece.size()));
    EXPECT_FALSE(f.box.exists("spool/old-2"));
    EXPECT_FALSE(f.box.exists("spool/old-3"));
    // Only the active session is left: nothing more can be evicted.
    EXPECT_EQ("out of disk space",
        thrown([&] { s->putFileContinue(piece.data(), static_cast<int>(piece.size())); }));
    // The upload hasn't been ended, so its bytes are still in the receiving area and not under a
    // track. The failed write doesn't remove them.
    EXPECT_TRUE(f.box.exists("spool/me-now/Pyxserver.receiving/file"));
    // Closed, it is the one inactive session of a spool over its limit, yet a close
    // evicts nothing: the next write that needs the room takes it, recent as it is.
    delete s;
    EXPECT_TRUE(f.store->waitForCleaner(10000));
    EXPECT_TRUE(f.box.exists("spool/me-now"));
    s = f.open(1, "me", "later", true);
    s->putFileStart("small");
    // The 1200 KB of the closed session plus this byte, counted as 1 KB, are over the limit. After
    // the eviction that 1 KB is all the spool holds.
    s->putFileContinue("x", 1);
    EXPECT_FALSE(f.box.exists("spool/me-now"));
    EXPECT_EQ(1, f.store->getSizeInKBytes());
    delete s;
    f.expectConsistent();
    // Each eviction said why.
    EXPECT_NE(std::string::npos,
        f.box.logText().find("Store: evicting old-1 (300 KB) for the size limit: 1200 KB in the "
                             "spool (0 KB being freed), 1024 KB allowed, 0 KB ahead of need"));
    EXPECT_NE(std::string::npos,
        f.box.logText().find("Store: evicting me-now (1200 KB) for the size limit"));
}

namespace {

// Runs write on a thread of its own and waits for it to return while writer 1's buffer
// stays at 50 %: a write that pauses for the buffer waits until it fills, so it does
// not return at all. The buffer is then filled, for the write to end either way.
bool returnsWhileTheBufferStaysLow(const std::function<void()>& write)
{
    Handshake returned;
    std::thread t([&] {
        write();
        returned.signal();
    });
    // The result is taken before the buffer is filled. A write that returns only after that counts
    // as having paused.
    bool ok = returned.wait(10000);
    int fifo = WriterStatus::slot(0).fifo;
    WriterStatus::slot(0).fifo = 100;
    t.join();
    // The old level goes back, so the caller's next check starts from the buffer it set.
    WriterStatus::slot(0).fifo = fifo;
    return ok;
}

} // namespace

TEST(StoreTest, WritesPauseWhileAWriterWithoutUnderrunProtectionHasABufferNotFull)
{
    StoreFixture f("", false);
    WriterEntry writer;
    // The writer is published before the build, as in the image test, so the store is built with
    // one writer known.
    WriterTable::instance().publish(&writer, 1, false, 1);
    ASSERT_TRUE(Store::rebuild());
    f.store = Store::current().get();
    Session* s = f.open(1, "w", "x", true);
    s->putFileStart("f");
    WriterStatus::slot(0).state = WriterStatus::Writing;
    WriterStatus::slot(0).fifo = 50;
    // A drive with underrun protection does not make the spool wait.
    WriterStatus::slot(0).burnFree = 1;
    // No bytes are passed, so this call adds nothing to the content compared at the end.
    EXPECT_TRUE(returnsWhileTheBufferStaysLow([&] { s->putFileContinue("", 0); }))
        << "the write paused for a drive with underrun protection";
    WriterStatus::slot(0).burnFree = 0;
    std::atomic<bool> done{false};
    std::atomic<pid_t> writing{0};
    Handshake started;
    std::thread t([&] {
        // The thread's ID is stored before the signal, so the probe below can't read the initial
        // 0.
        writing = kernelThreadId();
        started.signal();
        s->putFileContinue("abc", 3);
        done = true;
    });
    EXPECT_TRUE(started.wait(10000));
    // The write sleeps between its looks at the writer.
    EXPECT_TRUE(waitUntilBlockedIn(writing, {SYS_clock_nanosleep, SYS_nanosleep}, 10000))
        << "the write did not pause";
    EXPECT_FALSE(done.load());
    WriterStatus::slot(0).fifo = 100;
    t.join();
    EXPECT_TRUE(done.load());
    // Any other state lets writes through at once.
    WriterStatus::slot(0).state = WriterStatus::Fixating;
    // A buffer of 10 % is lower than the one that made the write wait above, so it is the state
    // that lets this write through.
    WriterStatus::slot(0).fifo = 10;
    EXPECT_TRUE(returnsWhileTheBufferStaysLow([&] { s->putFileContinue("def", 3); }))
        << "the write paused for a writer that was fixating";
    WriterStatus::slot(0).state = WriterStatus::Free;
    // The sandbox resets state and fifo of the writer slots but not burnFree, so the test must not
    // leave it at 0 for the tests after it.
    WriterStatus::slot(0).burnFree = 1;
    // No putFileEnd came first. The close finishes the file, which is why it is found under
    // track001.
    delete s;
    EXPECT_EQ("abcdef", f.box.read("spool/w-x/track001/f"));
}

TEST(StoreTest, WriteErrorsByErrno)
{
    StoreFixture f;
    // By default these two signals would end the test process. Ignored, they let write() fail with
    // EPIPE and EFBIG, which are the errors under test.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    int sp[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sp));
    // With the other end closed, writing to sp[0] fails with EPIPE. The store has no text of its
    // own for that, hence "unknown error" in the table.
    close(sp[1]);
    int readOnly = open("/dev/null", O_RDONLY);
    std::string bigPath = f.box.path("big");
    int big = open(bigPath.c_str(), O_WRONLY | O_CREAT, 0600);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct Case {
        const char* label;
        int fd;
        bool limitSize;
        const char* expected;
    } cases[] = {
        {"closed descriptor", -1, false, "bad file descriptor"},
        {"read-only descriptor", readOnly, false, "bad file descriptor"},
        {"file size limit", big, true, "file to big"},
        {"peer gone", sp[0], false, "unknown error"},
    };
    std::string bytes(8192, 'b');
    for (const Case& c : cases) {
        if (c.limitSize) {
            struct rlimit small = old;
            // With a soft limit of 4096 and 8192 bytes to write, the first write() takes 4096 and
            // the next one fails, so the store has to go on after a short write to meet the error.
            // The hard limit is left alone so that the soft one can be raised again.
            small.rlim_cur = 4096;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        std::string m =
            thrown([&] { f.store->write(bytes.data(), static_cast<int>(bytes.size()), c.fd); });
        // The limit holds for the whole process, so it is lifted before anything else writes, such
        // as the log or the test's own output.
        if (c.limitSize)
            setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(c.expected, m) << c.label;
    }
    close(sp[0]);
    close(readOnly);
    close(big);
    // The store stays usable after every failure (its lock was released).
    f.store->lock();
    f.store->unlock();
}

TEST(StoreTest, FullFileSystemEvictsAndThenGivesUp)
{
    StoreFixture f("", false);
    f.box.makeSessionDir("old-1", 5, 1, 1, 1000);
    f.box.makeSessionDir("old-2", 5, 1, 1, 2000);
    ASSERT_TRUE(Store::rebuild());
    f.store = Store::current().get();
    // /dev/full answers every write with ENOSPC although the spool has room: the
    // write asks for one eviction beyond the figures, and still full after it, ends.
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    EXPECT_EQ("out of disk space", thrown([&] { f.store->write("x", 1, full); }));
    close(full);
    EXPECT_FALSE(f.box.exists("spool/old-1"));
    // The bound of one eviction per write matters here: a device that stays full would otherwise
    // cost every closed project in the spool.
    EXPECT_TRUE(f.box.exists("spool/old-2"));
    EXPECT_EQ(1, f.store->getSessionsTotal());
    std::string log = f.box.logText();
    EXPECT_NE(std::string::npos,
        log.find("Store: evicting old-1 (5 KB) for free space: the file system is full although"));
    EXPECT_NE(std::string::npos,
        log.find("L1 Store: the file system is still full after an eviction: out of disk space"));
}

TEST(StoreTest, ListAndInfoOfAUsersSessions)
{
    // The two projects of carol are found by the prefix "carol-", which carl-other doesn't match.
    // The names come back without that prefix.
    StoreFixture f;
    f.box.makeSessionDir("carol-one", 7, 2, 1);
    f.box.makeSessionDir("carol-two", 8, 3, 2);
    f.box.makeSessionDir("carl-other", 9, 4, 3);
    String* names[100];
    int n = f.store->listSessions("carol", names, 100);
    std::vector<std::string> got;
    for (int i = 0; i < n; i++) {
        got.push_back(names[i]->cText());
        // The caller owns the Strings that listSessions puts into the array.
        delete names[i];
    }
    // Directory entries come in no fixed order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), got);
    // The array size is a hard bound: with room for one name just one is returned, and names[1] is
    // not written again.
    EXPECT_EQ(1, f.store->listSessions("carol", names, 1));
    delete names[0];

    int files = -1, tracks = -1, size = -1;
    f.store->getSessionInfo("carol", "two", &files, &tracks, &size);
    EXPECT_EQ(3, files);
    EXPECT_EQ(2, tracks);
    EXPECT_EQ(8, size);
    // A project that doesn't exist is no error. All three values are set to 0, replacing those of
    // carol-two.
    f.store->getSessionInfo("carol", "none", &files, &tracks, &size);
    EXPECT_EQ(0, files + tracks + size);
}

// The link inside the tree points at a directory outside it. Following it would delete exported
// files, so the link itself has to be unlinked.
TEST(StoreTest, TreeDeletionRemovesLinksNotTheirTargets)
{
    StoreFixture f;
    f.box.write("export/keep.txt", "keep");
    mkdir(f.box.spool("t").c_str(), 0700);
    mkdir(f.box.spool("t/sub").c_str(), 0700);
    f.box.write("spool/t/sub/file", "x");
    EXPECT_EQ(0, symlink(f.box.path("export").c_str(), f.box.spool("t/sub/link").c_str()));
    f.store->deleteTree(f.box.spool("t").c_str());
    EXPECT_FALSE(f.box.exists("spool/t"));
    EXPECT_EQ("keep", f.box.read("export/keep.txt"));
}

TEST(StoreTest, NamesWhoseIDWouldBeCutAreRefused)
{
    StoreFixture f;
    const std::string user(10, 'v');
    const std::string fits(53, 'n');
    // 10 + 1 + 53 = 64 characters, the longest ID allowed. The refused name with one more 'n' or
    // 'x' would be cut to this same ID, and opening it with discard would wipe this session.
    Session* s = f.open(1, user.c_str(), fits.c_str(), true);
    s->putFileStart("kept");
    s->putFileEnd(-1, 0);
    delete s;
    struct Case {
        const char* label;
        std::string user, name;
        bool fits;
    } cases[] = {
        {"53 characters of name", user, fits, true},
        {"one more", user, fits + "x", false},
        {"63 characters of user, no name", std::string(63, 'u'), "", true},
        {"64 characters of user", std::string(64, 'u'), "", false},
        {"long user, short name", std::string(63, 'u'), "a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.fits, Store::sessionIDFits(c.user.c_str(), c.name.c_str())) << c.label;
        if (c.fits)
            continue;
        EXPECT_EQ(Store::NameTooLong, thrown([&] {
            f.open(2, c.user.c_str(), c.name.c_str(), true);
        })) << c.label;
        int files, tracks, size;
        EXPECT_EQ(Store::NameTooLong, thrown([&] {
            f.store->getSessionInfo(c.user.c_str(), c.name.c_str(), &files, &tracks, &size);
        })) << c.label;
    }
    EXPECT_EQ(0, f.store->getQueue().size());
    EXPECT_EQ(0, f.store->getOpenSessions());
    // The file is still there, so none of the refused opens reached the session whose ID they
    // would have been cut to.
    EXPECT_TRUE(f.box.exists("spool/" + user + "-" + fits + "/track001/kept"));
    // This comparison has to come before the next directory is made, since the store doesn't know
    // of that one and its counters would no longer match the disk.
    f.expectConsistent();
    // The cut user part would list another user's projects.
    f.box.makeSessionDir(std::string(63, 'v') + "-", 0, 0, 0);
    String* names[4];
    // Cut to 63 characters, this user would match the directory just made. The answer is an empty
    // list instead of an exception.
    EXPECT_EQ(0, f.store->listSessions(std::string(64, 'v').c_str(), names, 4));
}

// The status pages read the counters without the store's lock while uploads and
// removals change them: every value read is one the store held.
TEST(StoreTest, CountersReadWhileSessionsChange)
{
    StoreFixture f("maxOpenSessions 3\n");
    std::atomic<bool> reading{false}, done{false};
    std::atomic<int> bad{0};
    // The reader only adds to a counter that the test checks after the join. The do loop makes
    // sure of at least one look, however soon done is set.
    std::thread page([&] {
        do {
            int open = f.store->getOpenSessions();
            if (open < 0 || open > 3 || f.store->getSessionsTotal() < 0 ||
                f.store->getSizeInKBytes() < 0)
                bad++;
            reading = true;
        } while (!done);
    });
    // Without this wait the rounds could be over before the reader has started, and nothing would
    // be read during a change.
    while (!reading)
        std::this_thread::yield();
    std::string piece(4096, 'p');
    for (int round = 0; round < 20; round++) {
        // One round moves all three counters up and back down: a session opens, 4096 bytes add 4
        // KB, and the close and the removal take everything away again.
        Session* s = f.open(1, "page", "p", true);
        s->putFileStart("f");
        s->putFileContinue(piece.data(), static_cast<int>(piece.size()));
        s->putFileEnd(0644, 0);
        delete s;
        f.store->removeSession("page-p");
    }
    done = true;
    page.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_EQ(0, f.store->getOpenSessions());
    f.expectConsistent();
}

TEST(StoreTest, AStoreAPageHoldsOutlivesReloadsWithItsCleanerStopped)
{
    StoreFixture f;
    // This reference keeps the first store alive through the reloads, and with it the fixture's
    // raw pointer.
    std::shared_ptr<Store> held = Store::current();
    int sessions = held->getSessionsTotal();
    // A status page reads the store while reloads replace it.
    std::atomic<bool> stop{false};
    std::thread page([&] {
        while (!stop) {
            // The reader takes a reference of its own for each look, so a reload can't destroy the
            // store in the middle of a read.
            std::shared_ptr<Store> s = Store::current();
            if (s) {
                EXPECT_LE(0, s->getSizeInKBytes());
            }
        }
    });
    for (int i = 0; i < 50; i++)
        ASSERT_TRUE(Store::rebuild());
    stop = true;
    page.join();
    // The current store is a different object by now, while the held one still answers with the
    // count it had before the reloads.
    EXPECT_NE(held, Store::current());
    EXPECT_EQ(sessions, held->getSessionsTotal()) << "the old store is whole";
}

namespace {

// Another program on the spool's file system: on "f" it fills the file system until it
// is full, on "u" it removes what it wrote; it answers each order when it is done.
class Filler {
public:
    explicit Filler(const std::string& file)
    {
        int in[2], out[2];
        // On failure pid_ stays at -1, and order() then returns false without touching the pipes.
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // The child must not keep the writing end of its own order pipe. With it open, read()
            // would never report the end of the pipe and the destructor would wait forever.
            close(in[1]);
            close(out[0]);
            serve(in[0], out[1], file);
        }
        // The parent drops the ends it doesn't use. If the child dies, the read in order() then
        // returns 0 instead of blocking.
        close(in[0]);
        close(out[1]);
        orders_ = in[1];
        answers_ = out[0];
    }
    ~Filler()
    {
        if (pid_ <= 0)
            return;
        // Closing the pipe is the signal to stop: the child's read() returns 0 and it exits. It
        // has to come before waitpid, which would otherwise never return.
        close(orders_);
        int status;
        waitpid(pid_, &status, 0);
        close(answers_);
    }
    // True once the order was carried out.
    bool order(char what)
    {
        char answer;
        // The call blocks until the answer arrives, so the file system is already full, or has its
        // room back, when it returns true.
        return pid_ > 0 && ::write(orders_, &what, 1) == 1 && read(answers_, &answer, 1) == 1;
    }

private:
    // The child must never get back to the constructor, or it would run the rest of the test a
    // second time.
    [[noreturn]] static void serve(int orders, int answers, const std::string& file)
    {
        char what;
        while (read(orders, &what, 1) == 1) {
            if (what == 'f') {
                // Appending lets a repeated 'f' keep what was written before and take just the
                // room that has become free since.
                int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
                std::string block(4096, 'f');
                while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
                }
                if (fd >= 0)
                    close(fd);
            } else if (what == 'u') {
                unlink(file.c_str());
            }
            if (::write(answers, "k", 1) != 1)
                break;
        }
        // _exit skips the exit handlers and static destructors that the child copied from the test
        // process.
        _exit(0);
    }

    pid_t pid_ = -1;
    int orders_ = -1;
    int answers_ = -1;
};

} // namespace

// A spool on a tmpfs of 8 MB of its own (the tests that need one skip without root),
// unmounted at the end.
struct SmallSpool {
    // Create this after the sandbox, whose spool directory is the mount point. It is then
    // destroyed first, and the sandbox removes its tree with the tmpfs already detached.
    explicit SmallSpool(SpoolSandbox& box) : path(box.spool())
    {
        if (geteuid() != 0)
            why = "mounting a small tmpfs for the spool needs root";
        else if (mount("tmpfs", path.c_str(), "tmpfs", 0, "size=8m,mode=0700") != 0)
            why = std::string("cannot mount a tmpfs on the spool: ") + strerror(errno);
        else
            mounted = true;
    }
    ~SmallSpool()
    {
        // The store and its cleaner must be gone before their file system is. The lazy unmount
        // below works even if a failed assertion left a file on it open.
        Store::destroyCurrent();
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
    }
    // A project old-i that records recordedKB and holds kb of data, of time 1000 * i.
    void project(SpoolSandbox& box, int i, int recordedKB, int kb)
    {
        std::string id = "old-" + std::to_string(i);
        box.makeSessionDir(id, recordedKB, 1, 1);
        mkdir(box.spool(id + "/track001").c_str(), 0700);
        box.write("spool/" + id + "/track001/data", std::string(kb * 1024, 'p'));
        // The time is set last, because creating track001 inside the directory changes its
        // modification time and would spoil the eviction order.
        struct timeval t[2] = {{1000 * i, 0}, {1000 * i, 0}};
        utimes(box.spool(id).c_str(), t);
    }
    std::string path;
    std::string why;
    bool mounted = false;
};

TEST(StoreTest, AFileSystemThatOthersFillCostsAtMostOneProject)
{
    SpoolSandbox box("reservedMBytes 1\n");
    SmallSpool small(box);
    if (!small.mounted)
        GTEST_SKIP() << small.why;
    // Three projects of 1 MB each, old-1 the oldest.
    for (int i = 1; i <= 3; i++)
        small.project(box, i, 1024, 1024);
    // The child is forked before the store exists. A fork copies just the calling thread, so a
    // store with a running cleaner would be copied in a state nobody finishes.
    Filler other(box.spool("someone-else"));
    ASSERT_TRUE(Store::rebuild());
    Store* store = Store::current().get();
    // The other program takes whatever an eviction frees before the store looks.
    std::atomic<int> evictions{0};
    // The hook runs once a project is deleted and blocks until the other program has filled the
    // freed room, so the write that asked for the eviction finds the file system full again.
    store->setDeletedHook([&](const char*) {
        evictions++;
        EXPECT_TRUE(other.order('f'));
    });
    int fd = open(box.spool("upload").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Filling it once up front makes the first write below fail for lack of space, with no
    // eviction yet.
    ASSERT_TRUE(other.order('f'));
    std::string piece(64 * 1024, 'u');
    // The first attempt evicts old-1 and gains nothing by it. The second must remember that and
    // give up without spending old-2, so the count stays at 1.
    for (int attempt = 0; attempt < 2; attempt++) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ("out of disk space", thrown([&] {
            store->write(piece.data(), static_cast<int>(piece.size()), fd);
        })) << box.logText();
    }
    EXPECT_EQ(1, evictions.load());
    EXPECT_FALSE(box.exists("spool/old-1"));
    EXPECT_TRUE(box.exists("spool/old-2/track001/data"));
    EXPECT_TRUE(box.exists("spool/old-3/track001/data"));
    std::string log = box.logText();
    EXPECT_NE(std::string::npos,
        log.find("Store: evicting old-1 (1024 KB) for free space: 0 blocks free"))
        << log;
    EXPECT_NE(std::string::npos, log.find("L1 Store: evicting old-1 gave back "));
    EXPECT_NE(std::string::npos, log.find(" blocks: another program is filling the file system"));
    // Once the other program lets go of its room, the spool writes again.
    ASSERT_TRUE(other.order('u'));
    // An empty string means that nothing was thrown. The write finds room without another
    // eviction.
    EXPECT_EQ("", thrown([&] { store->write(piece.data(), static_cast<int>(piece.size()), fd); }));
    EXPECT_NE(std::string::npos, box.logText().find("L1 Store: the file system has room again"));
    EXPECT_EQ(1, evictions.load());
    close(fd);
}

// A project that records more than it holds (a file dropped cut stays counted) gives
// back what it holds, which is no sign of others filling the file system.
TEST(StoreTest, AProjectThatRecordsMoreThanItHoldsIsNoSignOfOthers)
{
    SpoolSandbox box("reservedMBytes 1\n");
    SmallSpool small(box);
    if (!small.mounted)
        GTEST_SKIP() << small.why;
    // old-1 records 4096 KB but holds 1024 KB of data. Measured against the record, its deletion
    // would seem to lose 3072 KB to someone else, so the room gained has to be compared with what
    // the files really took up.
    small.project(box, 1, 4096, 1024);
    small.project(box, 2, 1024, 1024);
    small.project(box, 3, 1024, 1024);
    // What is left but the reserve is taken.
    int fd = open(box.spool("upload").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    // The loop ends when write() fails, so the file system is full before the store is built, and
    // no other program is at work.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ASSERT_TRUE(Store::rebuild());
    Store* store = Store::current().get();
    // One eviction frees about 1 MB, far more than the 4096 bytes needed, so the write goes
    // through.
    EXPECT_EQ("", thrown([&] { store->write(block.data(), static_cast<int>(block.size()), fd); }));
    EXPECT_FALSE(box.exists("spool/old-1"));
    EXPECT_EQ(std::string::npos, box.logText().find("another program")) << box.logText();
    close(fd);
}
