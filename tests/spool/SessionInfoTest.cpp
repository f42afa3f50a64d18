// Tests of the session info file: what is rebuilt from the directory when the file is
// lost or cut short, and the write through a temporary file.
#include "spool/SessionInfo.h"

#include "SpoolSandbox.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A session directory as a server that died left it: a data track with two files in
// it (one in a folder) and a link, a converted audio track, a linked image track.
// Recorded in full: files=3, tracks=3, sizeInKBytes=1 + 2 + 3.
void makeProject(const SpoolSandbox& box, const std::string& id)
{
    mkdir(box.spool(id).c_str(), 0700);
    mkdir(box.spool(id + "/track001").c_str(), 0700);
    mkdir(box.spool(id + "/track001/d").c_str(), 0700);
    box.write("spool/" + id + "/track001/a", std::string(10, 'a'));
    box.write("spool/" + id + "/track001/d/b", std::string(1025, 'b'));
    EXPECT_EQ(0, symlink(box.path("export").c_str(), box.spool(id + "/track001/link").c_str()));
    box.write("spool/" + id + "/track002.wav", std::string(3000, 'w'));
    EXPECT_EQ(
        0, symlink(box.path("export/image.iso").c_str(), box.spool(id + "/track003.iso").c_str()));
    box.write("spool/" + id + "/notes", std::string(5000, 'n')); // not a track
}

} // namespace

TEST(SessionInfoTest, LostOrCutFilesAreRebuiltFromTheDirectory)
{
    SpoolSandbox box;
    struct Case {
        const char* label;
        const char* info; // nullptr: no info file
        int files, tracks, sizeKB;
    } cases[] = {
        {"missing", nullptr, 3, 3, 6},
        {"empty", "", 3, 3, 6},
        {"not an info file",
            "\x7f"
            "ELF garbage\n",
            3, 3, 6},
        {"cut in the first line", "sizeInKB", 3, 3, 6},
        {"cut in a number", "sizeInKBytes=6\nfiles=3\ntracks=1", 3, 3, 6},
        {"without tracks", "sizeInKBytes=40\nfiles=9\n", 9, 3, 40},
        {"empty value", "sizeInKBytes=\nfiles=2\ntracks=3\n", 2, 3, 6},
        {"whole but behind the tracks", "sizeInKBytes=4\nfiles=2\ntracks=1\n", 2, 3, 4},
        {"whole and true", "sizeInKBytes=50\nfiles=7\ntracks=5\n", 7, 5, 50},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string id = "u-case" + std::to_string(n++);
        makeProject(box, id);
        if (c.info)
            box.write("spool/" + id + "/Pyxserver.info", c.info);
        std::string dir = box.spool(id);
        SessionInfo got = SessionInfo::load(dir.c_str(), false);
        EXPECT_EQ(c.files, got.files) << c.label;
        EXPECT_EQ(c.tracks, got.tracks) << c.label;
        EXPECT_EQ(c.sizeKB, got.sizeInKBytes) << c.label;
        EXPECT_EQ(c.info ? c.info : "", box.read("spool/" + id + "/Pyxserver.info")) << c.label;

        SessionInfo again = SessionInfo::load(dir.c_str(), true);
        EXPECT_EQ(got.tracks, again.tracks) << c.label;
        std::string written = "sizeInKBytes=" + std::to_string(c.sizeKB) +
            "\nfiles=" + std::to_string(c.files) + "\ntracks=" + std::to_string(c.tracks) + "\n";
        EXPECT_EQ(written, box.read("spool/" + id + "/Pyxserver.info")) << c.label;
    }
    EXPECT_EQ("internal error: Cannot read sessionInfo.",
        thrown([&] { SessionInfo::load(box.spool("u-none").c_str(), false); }));

    // A link to a device without end is read no further than an info file could reach.
    makeProject(box, "u-zero");
    EXPECT_EQ(0, symlink("/dev/zero", box.spool("u-zero/Pyxserver.info").c_str()));
    SessionInfo zero = SessionInfo::load(box.spool("u-zero").c_str(), false);
    EXPECT_EQ(3, zero.files);
    EXPECT_EQ(3, zero.tracks);
    EXPECT_EQ(6, zero.sizeInKBytes);
}

TEST(SessionInfoTest, WriteReplacesTheFileWholeOrNotAtAll)
{
    SpoolSandbox box;
    box.makeSessionDir("u-w", 1, 2, 3);
    std::string dir = box.spool("u-w");
    SessionInfo info;
    info.files = 4;
    info.tracks = 5;
    info.sizeInKBytes = 6;
    ASSERT_TRUE(info.write(dir.c_str()));
    EXPECT_EQ("sizeInKBytes=6\nfiles=4\ntracks=5\n", box.read("spool/u-w/Pyxserver.info"));
    EXPECT_FALSE(box.exists(std::string("spool/u-w/") + SessionInfo::TemporaryName));

    // The temporary file cannot be made: the old file stays as it was.
    mkdir((dir + "/" + SessionInfo::TemporaryName).c_str(), 0700);
    info.files = 99;
    EXPECT_FALSE(info.write(dir.c_str()));
    EXPECT_EQ("sizeInKBytes=6\nfiles=4\ntracks=5\n", box.read("spool/u-w/Pyxserver.info"));
}

TEST(SessionInfoTest, OpenSessionRewritesItsFileInPlaceUnlessTheTextShrinks)
{
    SpoolSandbox box;
    box.makeSessionDir("u-f", 999, 1, 1);
    std::string dir = box.spool("u-f");
    std::string file = dir + "/Pyxserver.info";
    auto inode = [&] {
        struct stat st;
        return stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    SessionInfoFile infoFile(dir.c_str());
    struct Step {
        const char* label;
        int files, tracks, sizeKB;
        bool inPlace;
    } steps[] = {
        {"same length", 2, 1, 998, true},
        {"longer", 2, 1, 1000, true},
        {"unchanged", 2, 1, 1000, true},
        {"shorter", 2, 1, 5, false},
        {"after the rename", 3, 2, 6, true},
    };
    for (const Step& step : steps) {
        ino_t before = inode();
        SessionInfo info;
        info.files = step.files;
        info.tracks = step.tracks;
        info.sizeInKBytes = step.sizeKB;
        ASSERT_TRUE(infoFile.update(info)) << step.label;
        EXPECT_EQ(info.text(), box.read("spool/u-f/Pyxserver.info")) << step.label;
        EXPECT_EQ(step.inPlace, inode() == before) << step.label;
        SessionInfo read;
        ASSERT_TRUE(SessionInfo::read(dir.c_str(), read)) << step.label;
        EXPECT_TRUE(read == info) << step.label;
    }
    EXPECT_FALSE(box.exists(std::string("spool/u-f/") + SessionInfo::TemporaryName));

    // Lost under the session: written whole again; replace always goes through a rename.
    unlink(file.c_str());
    SessionInfo info;
    info.files = 4;
    ASSERT_TRUE(infoFile.update(info));
    EXPECT_EQ("sizeInKBytes=0\nfiles=4\ntracks=0\n", box.read("spool/u-f/Pyxserver.info"));
    ino_t before = inode();
    ASSERT_TRUE(infoFile.replace(info));
    EXPECT_NE(before, inode());
    EXPECT_EQ("sizeInKBytes=0\nfiles=4\ntracks=0\n", box.read("spool/u-f/Pyxserver.info"));

    // A link put in its place is not written through.
    box.write("spool/u-f/elsewhere", "keep\n");
    unlink(file.c_str());
    EXPECT_EQ(0, symlink((dir + "/elsewhere").c_str(), file.c_str()));
    SessionInfoFile other(dir.c_str());
    info.files = 5;
    ASSERT_TRUE(other.update(info));
    EXPECT_EQ("keep\n", box.read("spool/u-f/elsewhere"));
    EXPECT_EQ("sizeInKBytes=0\nfiles=5\ntracks=0\n", box.read("spool/u-f/Pyxserver.info"));
}
