// Tests of project sessions: the data track, names, links, limits, the info file,
// tracks and their walk.
#include "spool/Session.h"

#include "AudioFiles.h"
#include "SpoolSandbox.h"
#include "foundation/Exception.h"
#include "spool/ByteSource.h"
#include "spool/SessionInfo.h"
#include "spool/UploadStream.h"
#include "SpoolTestHelpers.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using spooltest::StringSource;

// Owns the sandbox, the store pointer and at most one session at a time. A test calls start()
// first, since open() works on the store that start() finds; close() ends the session so that what
// it leaves on disk can be checked.
class SessionTest : public ::testing::Test {
protected:
    // The ASSERT in here ends only this helper and not the calling test, as a void function can do
    // no more. The store pointer is borrowed from Store::current(), so a test that calls
    // Store::rebuild() again must take it anew.
    void start(const std::string& config = "")
    {
        box_.reset(new SpoolSandbox(config));
        ASSERT_TRUE(Store::rebuild());
        store_ = Store::current().get();
    }
    void TearDown() override
    {
        // The session ends before the sandbox goes, because its end still works on files in the
        // project directory. Without an open session this deletes a null pointer, which does
        // nothing.
        delete session_;
        session_ = nullptr;
        box_.reset();
    }
    // The user is fixed as "u", so name "p" is stored in spool/u-p. With discard the project
    // starts afresh, without it the earlier one is reopened. The returned pointer stays owned by
    // the fixture and is dead after the next open() or close().
    Session* open(const char* name = "p", bool discard = true, int connection = 1)
    {
        // The earlier session must end before the next is made: tests reopen the same project and
        // expect its files and counts to be settled by then.
        delete session_;
        session_ = store_->createSession(waiter_, connection, "u", name, discard);
        return session_;
    }
    void close()
    {
        delete session_;
        // Cleared so that TearDown() or the next open() does not delete the session a second time.
        session_ = nullptr;
    }
    // Uses lstat, so a link is judged itself and not its target. The mask drops the file type and
    // keeps the permission bits with setuid, setgid and sticky.
    mode_t modeOf(const std::string& name)
    {
        struct stat st;
        EXPECT_EQ(0, lstat(box_->path(name).c_str(), &st)) << name;
        return st.st_mode & 07777;
    }
    // Compares the store's running totals with a fresh recount of the sandbox, so a change that
    // reached only one of the two shows up.
    void expectConsistent()
    {
        int sessions, size;
        box_->recount(&sessions, &size);
        EXPECT_EQ(sessions, store_->getSessionsTotal());
        EXPECT_EQ(size, store_->getSizeInKBytes());
    }

    std::unique_ptr<SpoolSandbox> box_;
    // Borrowed, not owned; start() sets it, and so do the tests that rebuild the store.
    Store* store_ = nullptr;
    // Owned although it is a raw pointer: open(), close() and TearDown() delete it.
    Session* session_ = nullptr;
    PollingWaiter waiter_;
};

} // namespace

TEST_F(SessionTest, NestedFileMakesTheDataTrackAndItsDirectories)
{
    start();
    Session* s = open();
    s->putFileStart("a/b/c.txt");
    s->putFileContinue("data", 4);
    // Mode and time arrive only with the end of the file. The time is expected as both
    // modification and access time, while the directories made on the way keep 0700 whatever the
    // file's mode is.
    s->putFileEnd(0640, 1234567890);
    EXPECT_EQ(1, s->getFiles());
    EXPECT_EQ(1, s->getTracks());
    EXPECT_EQ(0700u, modeOf("spool/u-p/track001"));
    EXPECT_EQ(0700u, modeOf("spool/u-p/track001/a"));
    EXPECT_EQ(0700u, modeOf("spool/u-p/track001/a/b"));
    EXPECT_EQ(0640u, modeOf("spool/u-p/track001/a/b/c.txt"));
    struct stat st;
    // Taken before the content is read below, since reading a file may move its access time on.
    stat(box_->spool("u-p/track001/a/b/c.txt").c_str(), &st);
    EXPECT_EQ(1234567890, st.st_mtime);
    EXPECT_EQ(1234567890, st.st_atime);
    EXPECT_EQ("data", box_->read("spool/u-p/track001/a/b/c.txt"));
    close();
    // The four bytes count as one kilobyte, because sizes are rounded up.
    EXPECT_EQ("sizeInKBytes=1\nfiles=1\ntracks=1\n", box_->read("spool/u-p/Pyxserver.info"));
    expectConsistent();
}

TEST_F(SessionTest, NamesStayInsideTheDataTrack)
{
    start();
    Session* s = open();
    // Empty and "." parts drop out of a name, and dots inside or at the end of a part are
    // ordinary. A part that begins with two dots is refused even when it is longer, as in
    // a/..hidden. Names that come down to nothing leave no file to open.
    struct Case {
        const char* name;
        const char* stored; // below track001, or the exception
        bool refused;
    } cases[] = {
        {"/abs/x", "abs/x", false},
        {"a//b/./c", "a/b/c", false},
        {"./d", "d", false},
        {"e..f/g..", "e..f/g..", false},
        {"../x", "file name contains /../", true},
        {"a/../../x", "file name contains /../", true},
        {"a/..hidden", "file name contains /../", true},
        {"/", "cannot open file", true},
        {"./", "cannot open file", true},
    };
    for (const Case& c : cases) {
        // The text is empty when nothing was thrown, so one call serves both the refused and the
        // accepted names.
        std::string m = thrown([&] { s->putFileStart(c.name); });
        if (c.refused) {
            EXPECT_EQ(c.stored, m) << c.name;
            continue;
        }
        EXPECT_EQ("", m) << c.name;
        s->putFileContinue("z", 1);
        s->putFileEnd(-1, 0);
        EXPECT_EQ("z", box_->read(std::string("spool/u-p/track001/") + c.stored)) << c.name;
    }
    // Seen from track001, both ../x and a/../../x would end at spool/u-p/x; the directory above is
    // looked at as well.
    EXPECT_FALSE(box_->exists("spool/x"));
    EXPECT_FALSE(box_->exists("spool/u-p/x"));
}

TEST_F(SessionTest, UploadOverADirectoryReplacesIt)
{
    start();
    Session* s = open();
    s->putFileStart("dir/inner/f");
    s->putFileEnd(-1, 0);
    s->putFileStart("dir");
    s->putFileContinue("flat", 4);
    s->putFileEnd(-1, 0);
    EXPECT_EQ("flat", box_->read("spool/u-p/track001/dir"));
    // Both uploads stay counted: the file that went away with the replaced directory is not taken
    // off again.
    EXPECT_EQ(2, s->getFiles());
}

TEST_F(SessionTest, NothingPassesThroughALink)
{
    start();
    box_->write("export/secret", "s");
    mkdir(box_->path("export/d").c_str(), 0700);
    Session* s = open();
    s->putFileStart("before/f"); // no link yet
    s->putFileEnd(-1, 0);
    // Makes x in track001 a link to a directory outside the spool, so a name followed through it
    // would reach export/d.
    s->linkFile(box_->path("export/d").c_str(), "x");
    // The link is tried as the parent, as the last part itself, and as a parent further up. All
    // four operations must refuse it, remove() too, so a client cannot take back its own link by
    // name.
    const char* names[] = {"x/y", "x", "x/sub/z"};
    for (const char* name : names) {
        EXPECT_EQ("file name contains link", thrown([&] { s->putFileStart(name); })) << name;
        EXPECT_EQ("file name contains link", thrown([&] { s->mkdir(name, 0); })) << name;
        EXPECT_EQ("file name contains link", thrown([&] { s->remove(name); })) << name;
        EXPECT_EQ("file name contains link", thrown([&] {
            s->linkFile(box_->path("export/secret").c_str(), name);
        })) << name;
    }
    close();
    // Reopened, the walk over the tracks leaves the old data track current: its link
    // from the earlier connection is still refused.
    s = open("p", false);
    ASSERT_NE(nullptr, s->rewindTracks());
    EXPECT_EQ("file name contains link", thrown([&] { s->putFileStart("x/y"); }));
    close();
    // The refusals alone do not prove that nothing was made before the exception, so the link's
    // target is checked to be still empty.
    DIR* d = opendir(box_->path("export/d").c_str());
    int entries = 0;
    while (readdir(d))
        entries++;
    closedir(d);
    EXPECT_EQ(2, entries); // "." and ".." only
}

// The linked directory takes number 1 as a track. An upload needs a data track of the session's
// own, so it opens track002 instead of writing through the link.
TEST_F(SessionTest, LinkedDataTrackIsNeverWrittenInto)
{
    start();
    mkdir(box_->path("export/tree").c_str(), 0700);
    Session* s = open();
    s->linkTrack(box_->path("export/tree").c_str(), "dir");
    EXPECT_EQ(1, s->getTracks());
    s->putFileStart("f");
    s->putFileEnd(-1, 0);
    EXPECT_EQ(2, s->getTracks());
    EXPECT_TRUE(box_->exists("spool/u-p/track002/f"));
    EXPECT_FALSE(box_->exists("export/tree/f"));
}

// Every piece is rounded up by itself, not the file as a whole. The five pieces hold 1 + 1024 +
// 1025 + 2049 + 0 = 4099 bytes, which would be 5 KB together but count as 1 + 1 + 2 + 3 + 0 = 7
// KB.
TEST_F(SessionTest, PiecesCountInWholeKilobytes)
{
    start();
    Session* s = open();
    s->putFileStart("f");
    struct Case {
        int bytes, kb;
    } cases[] = {{1, 1}, {1024, 1}, {1025, 2}, {2049, 3}, {0, 0}};
    std::string data(4096, 'k');
    for (const Case& c : cases) {
        // Session and store are both measured before and after the piece, since the two totals
        // must move by the same amount.
        int before = s->getSizeInKBytes();
        int storeBefore = store_->getSizeInKBytes();
        s->putFileContinue(data.data(), c.bytes);
        EXPECT_EQ(c.kb, s->getSizeInKBytes() - before) << c.bytes;
        EXPECT_EQ(c.kb, store_->getSizeInKBytes() - storeBefore) << c.bytes;
    }
    close();
    expectConsistent();
}

// Covers both ways to the limit of 1 MB: putFile() knows the announced size and refuses before it
// reads a byte, while putFileContinue() learns the size piece by piece and refuses the one that
// would go over.
TEST_F(SessionTest, SessionLimitRefusesBeforeWriting)
{
    start("maxMBytesPerSession 1\n");
    Session* s = open();
    std::string twoMB(2 << 20, 'm');
    // The text behind the announced bytes stands for the client's next command, which shares the
    // connection with the upload.
    StringSource source(twoMB + "noop\n");
    UploadStream in(source, static_cast<int64_t>(twoMB.size()));
    EXPECT_EQ("session to big", thrown([&] { s->putFile("big", in, 0644, 0); }));
    // An empty text is also what reading an absent file gives, so this holds whether or not the
    // file was made.
    EXPECT_EQ("", box_->read("spool/u-p/track001/big"));
    EXPECT_EQ(0, s->getSizeInKBytes());
    // The announced bytes are left for the caller, who drops them.
    EXPECT_EQ(static_cast<int64_t>(twoMB.size()), in.remaining());
    // The first 600 KB fit into the 1024 KB; a second piece would make 1200 KB and is refused.
    std::string piece(600 * 1024, 'p');
    s->putFileStart("g");
    s->putFileContinue(piece.data(), static_cast<int>(piece.size()));
    EXPECT_EQ("session to big",
        thrown([&] { s->putFileContinue(piece.data(), static_cast<int>(piece.size())); }));
    close();
    expectConsistent();
}

TEST_F(SessionTest, PutFileReadsExactlyTheAnnouncedBytes)
{
    start();
    Session* s = open();
    StringSource source("0123456789NEXT");
    UploadStream in(source, 10);
    s->putFile("dir/file", in, 0600, 1000);
    EXPECT_EQ("0123456789", box_->read("spool/u-p/track001/dir/file"));
    // The source stands right behind the tenth byte, so "NEXT" is left for whoever reads the
    // connection afterwards.
    EXPECT_EQ(10u, source.pos_);
    EXPECT_EQ(0600u, modeOf("spool/u-p/track001/dir/file"));

    // A client that announces more than it sends.
    StringSource shortSource(std::string(Session::CopyPieceBytes + 1000, 'a'));
    // Three pieces are announced, but the source runs dry 1000 bytes into the second, so the
    // failure comes after data has already been stored.
    UploadStream shortIn(shortSource, 3 * Session::CopyPieceBytes);
    EXPECT_EQ(
        "unexpected end of inStream", thrown([&] { s->putFile("cut", shortIn, 0600, 1000); }));
    EXPECT_FALSE(s->hasOpenFile());
    // A cut file never reaches its track, where the next burn would take it.
    EXPECT_FALSE(box_->exists("spool/u-p/track001/cut"));
    EXPECT_FALSE(box_->exists("spool/u-p/Pyxserver.receiving/file"));
    close();
    expectConsistent();
}

TEST_F(SessionTest, AFileIsReceivedBesideTheTracksAndPutInPlaceAtItsEnd)
{
    start();
    Session* s = open();
    s->putFileStart("a/f");
    s->putFileContinue("old", 3);
    s->putFileEnd(-1, 0);
    s->putFileStart("a/f");
    s->putFileContinue("new", 3);
    // Until its end the track holds the file as it was.
    EXPECT_EQ("old", box_->read("spool/u-p/track001/a/f"));
    EXPECT_EQ("new", box_->read("spool/u-p/Pyxserver.receiving/file"));
    // Called with the second a/f still open, to show that a walk first puts the open file in its
    // place. The receiving folder lies beside the tracks and must not turn up in the walk.
    const Path* first = s->rewindTracks();
    // The walk finished the open file and takes the tracks only.
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ(box_->spool("u-p/track001").c_str(), first->cText());
    EXPECT_EQ(nullptr, s->nextTrack());
    EXPECT_EQ("new", box_->read("spool/u-p/track001/a/f"));
    EXPECT_FALSE(box_->exists("spool/u-p/Pyxserver.receiving/file"));

    // Every failed piece cuts the file, whoever ends it then.
    struct Case {
        const char* name;
        std::function<void(Session&)> end;
    } ends[] = {
        {"the client", [](Session& s) { s.putFileEnd(0644, 0); }},
        {"the next file",
            [](Session& s) {
                s.putFileStart("next");
                s.putFileEnd(-1, 0);
            }},
        {"the session's end", [this](Session&) { open("p", false); }},
    };
    for (const Case& c : ends) {
        SCOPED_TRACE(c.name);
        // Taken from the fixture at each turn, because a case may replace the session and delete
        // the one that s pointed to.
        s = session_;
        s->putFileStart("cut");
        // These bytes arrive whole. They do not save the file: one later piece that fails is
        // enough to drop it.
        s->putFileContinue("kept", 4);
        StringSource shortSource("abc");
        // Ten bytes are announced and three arrive.
        UploadStream shortIn(shortSource, 10);
        EXPECT_EQ("unexpected end of inStream", thrown([&] { s->putFileContinue(shortIn); }));
        c.end(*s);
        EXPECT_FALSE(box_->exists("spool/u-p/track001/cut"));
        EXPECT_FALSE(box_->exists("spool/u-p/Pyxserver.receiving/file"));
    }
    close();
    expectConsistent();
}

// The source holds 13 of the 100 announced bytes. The number must be free again after the failure,
// since a walk goes from one number to the next and would stop at a gap; the whole image then
// becomes track 1.
TEST_F(SessionTest, AnImageTrackCutShortIsDroppedAndItsNumberTakenBack)
{
    start();
    Session* s = open();
    StringSource shortSource("half an image");
    UploadStream shortIn(shortSource, 100);
    EXPECT_EQ("unexpected end of inStream", thrown([&] { s->putTrack("iso", shortIn); }));
    EXPECT_FALSE(box_->exists("spool/u-p/track001.iso"));
    EXPECT_FALSE(box_->exists("spool/u-p/Pyxserver.receiving/track"));
    EXPECT_EQ(0, s->getTracks());
    StringSource wholeSource("a whole image");
    UploadStream wholeIn(wholeSource, 13);
    EXPECT_EQ(1, s->putTrack("iso", wholeIn));
    EXPECT_EQ("a whole image", box_->read("spool/u-p/track001.iso"));
    const Path* first = s->rewindTracks();
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ(box_->spool("u-p/track001.iso").c_str(), first->cText());
    close();
    expectConsistent();
}

TEST_F(SessionTest, WhatAServerLeftInTheReceivingFolderGoesWhenTheSessionOpensAgain)
{
    start();
    Session* s = open();
    s->putFileStart("f");
    s->putFileContinue("whole", 5);
    s->putFileEnd(-1, 0);
    close();
    // As a server killed during an upload leaves it.
    mkdir(box_->spool("u-p/Pyxserver.receiving").c_str(), 0700);
    box_->write("spool/u-p/Pyxserver.receiving/file", "half");
    // Two files are recorded because putFileStart() counts a file at its start, so the half one is
    // included. Reopening removes the folder and takes that file off the count, which leaves one.
    box_->write("spool/u-p/Pyxserver.info", "sizeInKBytes=1\nfiles=2\ntracks=1\n");
    s = open("p", false);
    EXPECT_FALSE(box_->exists("spool/u-p/Pyxserver.receiving"));
    EXPECT_EQ("whole", box_->read("spool/u-p/track001/f"));
    EXPECT_EQ(1, s->getTracks());
    EXPECT_EQ(1, s->getFiles());
    close();
    expectConsistent();
}

// A mode of -1 means that neither mode nor time is set, so the time 5 passed along with it must
// have no effect.
TEST_F(SessionTest, PutFileEndWithoutModeKeepsTheFilesOwn)
{
    start();
    Session* s = open();
    s->putFileStart("keep");
    struct stat before;
    // The mode is noted while the file still lies in the receiving folder, to prove that the move
    // into the track does not change it.
    ASSERT_EQ(0, stat(box_->spool("u-p/Pyxserver.receiving/file").c_str(), &before));
    s->putFileEnd(-1, 5);
    struct stat after;
    stat(box_->spool("u-p/track001/keep").c_str(), &after);
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_NE(5, after.st_mtime);
    EXPECT_EQ("no open file", thrown([&] { s->putFileContinue("x", 1); }));
    s->putFileEnd(0600, 5); // nothing open: nothing happens
}

TEST_F(SessionTest, MkdirAndRemove)
{
    start();
    Session* s = open();
    s->mkdir("m/n", 1500000000);
    struct stat st;
    // Looked at before a file goes in, since a new entry moves a directory's modification time on.
    ASSERT_EQ(0, stat(box_->spool("u-p/track001/m/n").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(1500000000, st.st_mtime);
    s->putFileStart("m/n/f");
    s->putFileEnd(-1, 0);
    s->remove("m");
    EXPECT_FALSE(box_->exists("spool/u-p/track001/m"));
    // Removing a name that does not exist is no error, and the data track itself must survive it.
    s->remove("never/there");
    EXPECT_TRUE(box_->exists("spool/u-p/track001"));
}

// The message gives the cleaned name, so a//f/x/y is reported as a/f/x/y, followed by the part
// that is a file. A directory that exists already is accepted, as the last case shows.
TEST_F(SessionTest, MkdirThroughAFileNamesTheFile)
{
    start();
    Session* s = open();
    s->putFileStart("a/f");
    s->putFileEnd(-1, 0);
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"a/f/x", "cannot create directory a/f/x: a/f is a file"},
        {"a//f/x/y", "cannot create directory a/f/x/y: a/f is a file"},
        {"a/f", "cannot create directory a/f: a/f is a file"},
        {"a/g/h", ""},
        {"a", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, thrown([&] { s->mkdir(c.name, 1500000000); })) << c.name;
    EXPECT_EQ("", box_->read("spool/u-p/track001/a/f"));
    EXPECT_FALSE(box_->exists("spool/u-p/track001/a/f/x"));
    struct stat st;
    ASSERT_EQ(0, stat(box_->spool("u-p/track001/a/g/h").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// The steps build on each other, so their order matters. The size grows by 2000 bytes = 2 KB, 1500
// bytes = 2 KB, one copy piece = 256 KB and 2000 bytes = 2 KB, giving 2, 4, 260 and 262. Links and
// directories add no size.
TEST_F(SessionTest, InfoFileFollowsEveryChange)
{
    start();
    Session* s = open();
    std::string bytes(2000, 'x');
    struct Step {
        const char* label;
        std::function<void()> change;
        const char* info;
    } steps[] = {
        {"fresh", [] {}, "sizeInKBytes=0\nfiles=0\ntracks=0\n"},
        {"putFile",
            [&] {
                StringSource src(bytes);
                UploadStream in(src, 2000);
                s->putFile("a", in, 0644, 0);
            },
            "sizeInKBytes=2\nfiles=1\ntracks=1\n"},
        {"putFileStart", [&] { s->putFileStart("b"); }, "sizeInKBytes=2\nfiles=2\ntracks=1\n"},
        {"putFileContinue", [&] { s->putFileContinue(bytes.data(), 1500); },
            "sizeInKBytes=4\nfiles=2\ntracks=1\n"},
        {"client gone",
            [&] {
                // Exactly one of the two announced pieces arrives, and it is counted although the
                // upload then fails.
                StringSource src(std::string(Session::CopyPieceBytes, 'c'));
                UploadStream in(src, 2 * Session::CopyPieceBytes);
                EXPECT_EQ("unexpected end of inStream", thrown([&] { s->putFileContinue(in); }));
            },
            "sizeInKBytes=260\nfiles=2\ntracks=1\n"},
        // The cut file is dropped at its end: its size stays counted, the file not.
        {"putFileEnd", [&] { s->putFileEnd(0600, 0); }, "sizeInKBytes=260\nfiles=1\ntracks=1\n"},
        {"mkdir", [&] { s->mkdir("m", 0); }, "sizeInKBytes=260\nfiles=1\ntracks=1\n"},
        {"remove", [&] { s->remove("a"); }, "sizeInKBytes=260\nfiles=1\ntracks=1\n"},
        {"image track",
            [&] {
                StringSource src(bytes);
                UploadStream in(src, 2000);
                s->putTrack("iso", in);
            },
            "sizeInKBytes=262\nfiles=1\ntracks=2\n"},
        {"linkFile in a new data track", [&] { s->linkFile(box_->path("export").c_str(), "l"); },
            "sizeInKBytes=262\nfiles=1\ntracks=3\n"},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(step.info, box_->read("spool/u-p/Pyxserver.info")) << step.label;
        // The temporary file must be gone after every step, whether the info file was rewritten in
        // place or replaced.
        EXPECT_FALSE(box_->exists(std::string("spool/u-p/") + SessionInfo::TemporaryName))
            << step.label;
    }
    close();
    EXPECT_EQ("sizeInKBytes=262\nfiles=1\ntracks=3\n", box_->read("spool/u-p/Pyxserver.info"));
    expectConsistent();
}

TEST_F(SessionTest, ProjectWithALostInfoFileIsReopenedWithItsTracks)
{
    start();
    // As servers that died left them: an empty info file, and none at all.
    for (const char* id : {"u-empty", "u-none", "u-gone"}) {
        mkdir(box_->spool(id).c_str(), 0700);
        mkdir(box_->spool(std::string(id) + "/track001").c_str(), 0700);
        box_->write(std::string("spool/") + id + "/track001/old", std::string(3000, 'o'));
    }
    box_->write("spool/u-empty/Pyxserver.info", "");
    box_->write("spool/u-gone/Pyxserver.info", "");
    ASSERT_TRUE(Store::rebuild());
    store_ = Store::current().get();
    // Only the two projects with an info file are counted, though theirs is empty; u-none joins
    // the totals when it is opened. The 3000 bytes in each round up to 3 KB, so two make 6.
    EXPECT_EQ(2, store_->getSessionsTotal());
    EXPECT_EQ(6, store_->getSizeInKBytes());
    EXPECT_EQ("sizeInKBytes=3\nfiles=1\ntracks=1\n", box_->read("spool/u-empty/Pyxserver.info"));

    for (const char* name : {"empty", "none"}) {
        Session* s = open(name, false);
        EXPECT_EQ(1, s->getFiles()) << name;
        EXPECT_EQ(1, s->getTracks()) << name;
        EXPECT_EQ(3, s->getSizeInKBytes()) << name;
        // A reopened project gets a new data track, so the upload goes to track002 and the old
        // file in track001 stays untouched. The new file is empty and adds nothing to the 3 KB.
        s->putFileStart("new");
        s->putFileEnd(-1, 0);
        close();
        std::string dir = std::string("spool/u-") + name;
        EXPECT_EQ(std::string(3000, 'o'), box_->read(dir + "/track001/old")) << name;
        EXPECT_TRUE(box_->exists(dir + "/track002/new")) << name;
        EXPECT_EQ("sizeInKBytes=3\nfiles=2\ntracks=2\n", box_->read(dir + "/Pyxserver.info"))
            << name;
        expectConsistent();
    }
    // "newSession" over it starts afresh, as over any earlier project.
    open("gone", true);
    close();
    EXPECT_FALSE(box_->exists("spool/u-gone/track001"));
    EXPECT_EQ("sizeInKBytes=0\nfiles=0\ntracks=0\n", box_->read("spool/u-gone/Pyxserver.info"));
    expectConsistent();
}

TEST_F(SessionTest, TracksAreNumberedAcrossReopeningAndWalkedInOrder)
{
    start();
    // The info file records three tracks, so numbering goes on at 4.
    box_->makeSessionDir("u-p", 0, 0, 3);
    ASSERT_TRUE(Store::rebuild());
    store_ = Store::current().get();
    Session* s = open("p", false);
    EXPECT_EQ(3, s->getTracks());
    // The type gives the ending in lower case whatever the client wrote, and "dir" gives none.
    EXPECT_EQ(4, s->newTrack("WAV", false));
    EXPECT_EQ(box_->spool("u-p/track004.wav"), s->getTrack()->cText());
    EXPECT_EQ(5, s->newTrack("iso", false));
    EXPECT_EQ(box_->spool("u-p/track005.iso"), s->getTrack()->cText());
    EXPECT_EQ(6, s->newTrack("dir", false));
    EXPECT_EQ(box_->spool("u-p/track006"), s->getTrack()->cText());
    close();

    box_->makeSessionDir("u-walk", 0, 0, 0);
    mkdir(box_->spool("u-walk/track001").c_str(), 0700);
    box_->write("spool/u-walk/track002.wav", "w");
    box_->write("spool/u-walk/track003.iso", "i");
    // The number after 3 would be 4, so the walk ends at the gap and does not reach this entry.
    box_->write("spool/u-walk/track010", "skip: not next");
    s = open("walk", false);
    std::vector<std::string> walk;
    for (const Path* t = s->rewindTracks(); t; t = s->nextTrack())
        walk.push_back(t->getName().cText());
    EXPECT_EQ((std::vector<std::string>{"track001", "track002.wav", "track003.iso"}), walk);
    // Asking again after the end gives null once more and does not begin anew.
    EXPECT_EQ(nullptr, s->nextTrack());
}

TEST_F(SessionTest, LinkTrackLinksCDAudioAndConvertsTheRest)
{
    // Leaving before start() is fine, as TearDown() then finds neither a session nor a sandbox.
    if (!audio::haveTool("/usr/bin/sox"))
        GTEST_SKIP() << "sox is not installed";
    start();
    audio::writeFile(box_->path("export/cd.wav"), audio::toneWAV(44100, 2, 0.5));
    audio::writeFile(box_->path("export/dat.wav"), audio::toneWAV(48000, 2, 0.5));
    audio::writeFile(box_->path("export/image.iso"), std::string(2048, 'i'));
    Session* s = open();
    // The first file has the rate and channels of a CD and is only linked. The second has 48000
    // samples a second and must be converted into a file of its own.
    s->linkTrack(box_->path("export/cd.wav").c_str(), "wav");
    s->linkTrack(box_->path("export/dat.wav").c_str(), "wav");
    s->linkTrack(box_->path("export/image.iso").c_str(), "image");
    EXPECT_EQ("Cannot open track /nonexistent.mp3 on the server",
        thrown([&] { s->linkTrack("/nonexistent.mp3", "mp3"); }));
    close();
    char target[256] = {0};
    // readlink() adds no terminating zero; the zeroed buffer with one byte held back supplies it.
    ASSERT_GT(readlink(box_->spool("u-p/track001.wav").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(box_->path("export/cd.wav"), target);
    std::string converted = box_->read("spool/u-p/track002.wav");
    audio::expectCDTrack(converted, "48 kHz");
    // CD audio takes 44100 * 2 channels * 2 bytes = 176400 bytes a second, so half a second is
    // 88200. The tolerance of 1764 bytes, 10 ms, leaves room for the resampling.
    EXPECT_NEAR(0.5 * 176400, static_cast<double>(converted.size() - 44), 176400 * 0.01);
    EXPECT_TRUE(box_->exists("spool/u-p/track003.iso"));
    expectConsistent();
}

TEST_F(SessionTest, FaultsLeaveTheCountsOfARecount)
{
    bool tools = audio::haveTool("/usr/bin/sox");
    start("maxMBytesPerSession 2\n");
    // Children and descriptors are counted once the store is up but before any session, and must
    // be back at these numbers after each fault.
    int children = audio::childCount();
    // The directory stream's own descriptor and the entries "." and ".." are counted too. They are
    // the same in every call, so only differences between two results mean anything.
    auto openDescriptors = [] {
        int n = 0;
        DIR* d = opendir("/proc/self/fd");
        while (readdir(d))
            n++;
        closedir(d);
        return n;
    };
    int descriptors = openDescriptors();
    std::string wav = audio::toneWAV(44100, 2, 1.0);
    struct Case {
        const char* label;
        bool needsTools;
        std::function<void(Session*)> fault;
        const char* expected;
    } cases[] = {
        {"client gone in a file", false,
            [](Session* s) {
                StringSource src(std::string(100000, 'a'));
                UploadStream in(src, 300000);
                s->putFile("f", in, 0644, 0);
            },
            "unexpected end of inStream"},
        {"client gone in an audio track", true,
            [&](Session* s) {
                s->newTrack("wav", true);
                // Half of the audio is sent while the whole is announced, so the client is lost in
                // the middle of the track.
                StringSource src(wav.substr(0, wav.size() / 2));
                UploadStream in(src, static_cast<int64_t>(wav.size()));
                s->storeTrack(in);
            },
            "unexpected end of inStream"},
        {"over the session limit", false,
            [](Session* s) {
                std::string big(3 << 20, 'b');
                StringSource src(big);
                UploadStream in(src, static_cast<int64_t>(big.size()));
                s->putFile("big", in, 0644, 0);
            },
            "session to big"},
        {"converter gives up", true,
            [](Session* s) {
                s->newTrack("wav", true);
                // All announced bytes arrive, but they are not audio, so here the converter fails
                // and not the client.
                StringSource src(std::string(200000, 'g'));
                UploadStream in(src, 200000);
                s->storeTrack(in);
            },
            "unexpected end of converter"},
        {"audio track over the limit", true,
            [&](Session* s) {
                // Fills 1948 of the 2048 KB and leaves 100. The three seconds of tone that follow
                // take 3 * 176400 bytes, about 517 KB, and cannot fit.
                std::string fill(2 * 1048576 - 100 * 1024, 'f');
                s->putFileStart("fill");
                s->putFileContinue(fill.data(), static_cast<int>(fill.size()));
                s->newTrack("wav", true);
                std::string long3 = audio::toneWAV(44100, 2, 3.0);
                StringSource src(long3);
                UploadStream in(src, static_cast<int64_t>(long3.size()));
                s->storeTrack(in);
            },
            "session to big"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Without sox only the cases that need it are left out; the others still run.
        if (c.needsTools && !tools)
            continue;
        Session* s = open(("fault" + std::to_string(n++)).c_str());
        EXPECT_EQ(c.expected, thrown([&] { c.fault(s); })) << c.label;
        // The session must end before the counting, as it may still hold files open. A child that
        // has exited but was not reaped is still listed in /proc and would show in childCount().
        close();
        expectConsistent();
        EXPECT_EQ(children, audio::childCount()) << c.label;
        EXPECT_EQ(descriptors, openDescriptors()) << c.label;
    }
}

TEST_F(SessionTest, TrackPiecesContinueUntilANewFileBegins)
{
    if (!audio::haveTool("/usr/bin/sox") || !audio::haveTool("/usr/bin/mpg123"))
        GTEST_SKIP() << "sox or mpg123 is not installed";
    start();
    Session* s = open();
    std::string wav = audio::toneWAV(44100, 2, 1.0);
    // Sends the bytes as one complete upload and returns the number of the track they went to,
    // which tells whether the piece continued a track or began one.
    auto piece = [&](const char* type, const std::string& bytes) {
        StringSource src(bytes);
        UploadStream in(src, static_cast<int64_t>(bytes.size()));
        return s->putTrack(type, in);
    };
    // One file in three pieces: one track, one decoder.
    EXPECT_EQ(1, piece("wav", wav.substr(0, 1000)));
    // This piece and the next start in the middle of the audio, without a header, so they continue
    // track 1. The type is compared without regard to case.
    EXPECT_EQ(1, piece("wav", wav.substr(1000, 50000)));
    EXPECT_EQ(1, piece("WAV", wav.substr(51000)));
    // A second file, and a file of another type: new tracks.
    EXPECT_EQ(2, piece("wav", wav));
    std::string mp3 = audio::readFile(PYX_FIXTURES "/tone.mp3");
    EXPECT_EQ(3, piece("mp3", mp3));
    EXPECT_EQ(4, piece("wav", wav));
    close();
    for (const char* name : {"track001.wav", "track002.wav", "track004.wav"}) {
        std::string track = box_->read(std::string("spool/u-p/") + name);
        audio::expectCDTrack(track, name);
        // The audio must come through byte for byte, even where it was sent in pieces. The first
        // 44 bytes are left out because the header is checked on its own above.
        EXPECT_TRUE(track.compare(44, std::string::npos, wav, 44, std::string::npos) == 0) << name;
    }
    audio::expectCDTrack(box_->read("spool/u-p/track003.wav"), "mp3");
    expectConsistent();

    // Both Ogg samples start with OggS and differ only in the sixth byte, 2 against 0. Pages in
    // the middle of a stream carry the same letters, so the letters alone must not begin a new
    // track.
    const unsigned char ogg[] = {'O', 'g', 'g', 'S', 0, 2};
    const unsigned char oggLater[] = {'O', 'g', 'g', 'S', 0, 0};
    const unsigned char id3[] = {'I', 'D', '3'};
    const unsigned char sync[] = {0xFF, 0xFB};
    EXPECT_TRUE(Session::beginsAudioFile("ogg", ogg, 6));
    EXPECT_FALSE(Session::beginsAudioFile("ogg", oggLater, 6));
    EXPECT_TRUE(Session::beginsAudioFile("mp3", id3, 3));
    EXPECT_TRUE(Session::beginsAudioFile("mp3", sync, 2));
    // The bytes are judged by the stated type: an Ogg page sent as mp3 does not count as the
    // beginning of an mp3 file.
    EXPECT_FALSE(Session::beginsAudioFile("mp3", oggLater, 6));
}
