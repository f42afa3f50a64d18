// The reader against images made by the real mkisofs: name schemes, content, sessions.
#include "isoread/IsoImage.h"

#include "TestImages.h"
#include "isoread/FileBlockSource.h"
#include "isoread/IsoError.h"

#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <unistd.h>

namespace {

// Makes content in which a misplaced sector shows up. Since 2048 * 131 is a multiple of 256, the
// first term alone would give identical sectors; adding the sector number shifts each one, so
// bytes 0, 2048 and 4096 are 0, 1 and 2. The pattern repeats after 256 sectors.
std::string pattern(size_t length)
{
    std::string s(length, '\0');
    for (size_t i = 0; i < length; ++i)
        s[i] = char((i * 131 + i / 2048) & 0xFF);
    return s;
}

// The name has 73 characters. Its first 64 end in "sixty", so the Joliet form loses the extension
// as well.
const std::string LONG_NAME =
    "a name of seventy characters that Joliet has to cut off at sixty-four.txt";

// Gives each test its own temporary folder with the same small tree: mixed case, spaces, nested
// folders, a long name and a symbolic link. The tests then make images from it.
class IsoImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running.
        if (!TestImages::haveMkisofs())
            GTEST_SKIP() << "mkisofs (genisoimage) is not installed";
        t.writeFile("tree/readme.txt", "hello\n");
        t.writeFile("tree/Mixed Case.TXT", "mixed");
        t.writeFile("tree/sub/data.bin", pattern(100000));
        t.writeFile("tree/sub/deep/file with spaces.dat", "spaces");
        t.writeFile("tree/" + LONG_NAME, "long");
        // The target is relative to the link's own folder, so it leads to tree/readme.txt. The
        // folder tree/sub must exist by now, which writing data.bin has seen to.
        ASSERT_EQ(0, symlink("../readme.txt", (t.dir() + "/tree/sub/link").c_str()));
    }

    // Finds a file by its path and returns all of its content. The buffer has the size the entry
    // claims, and a read that returns any other count fails the test. EXPECT is used because the
    // ASSERT macros work only in functions returning void.
    std::string readWhole(IsoImage& image, const std::string& path)
    {
        IsoEntry entry;
        EXPECT_TRUE(image.find(path, entry)) << path;
        std::string content(size_t(entry.size()), '\0');
        EXPECT_EQ(content.size(),
            image.read(entry, 0, reinterpret_cast<uint8_t*>(&content[0]), content.size()));
        return content;
    }

    TestImages t;
};

TEST_F(IsoImageTest, NamesAndContentUnderEachNameScheme)
{
    struct Case {
        const char* what;
        std::string arguments;
        IsoImage::NameScheme scheme;
        // The paths under which this scheme shows the files; an empty longName means that the long
        // file is not looked up.
        std::string readme, mixed, deepFile, longName;
        IsoEntry::Kind link;
    };
    // The link is a plain file wherever links are followed (-follow-links or -f), and a symbolic
    // link only in the row without that option. Plain ISO 9660 shortens names to eight characters
    // and an extension, in upper case with spaces replaced: "Mixed Case.TXT" becomes MIXED_CA.TXT.
    const Case cases[] = {
        {"server arguments", TestImages::SERVER_ARGUMENTS, IsoImage::NameScheme::RockRidge,
            "readme.txt", "Mixed Case.TXT", "sub/deep/file with spaces.dat", LONG_NAME,
            IsoEntry::Kind::File},
        {"Rock Ridge without -f", "-r", IsoImage::NameScheme::RockRidge, "readme.txt",
            "Mixed Case.TXT", "sub/deep/file with spaces.dat", LONG_NAME, IsoEntry::Kind::Symlink},
        {"Joliet only", "-J -f", IsoImage::NameScheme::Joliet, "readme.txt", "Mixed Case.TXT",
            "sub/deep/file with spaces.dat", LONG_NAME.substr(0, 64), IsoEntry::Kind::File},
        {"plain ISO 9660", "-f", IsoImage::NameScheme::Plain, "README.TXT", "MIXED_CA.TXT",
            "SUB/DEEP/FILE_WIT.DAT", "", IsoEntry::Kind::File},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The quotes are for the shell, which would otherwise split the preparer text into two
        // words. Each row overwrites the image of the row before.
        ASSERT_EQ(0, t.mkisofs(c.arguments + " -p 'Prep Text' -o img.iso tree"));
        FileBlockSource source(t.dir() + "/img.iso");
        IsoImage image(source);
        EXPECT_EQ(c.scheme, image.nameScheme());
        EXPECT_EQ("Prep Text", image.primary().preparerId());
        EXPECT_EQ("hello\n", readWhole(image, c.readme));
        EXPECT_EQ("mixed", readWhole(image, c.mixed));
        EXPECT_EQ("spaces", readWhole(image, c.deepFile));
        // The plain scheme shows folder names in upper case too, so the paths built below depend
        // on it.
        std::string sub = c.scheme == IsoImage::NameScheme::Plain ? "SUB" : "sub";
        EXPECT_EQ(pattern(100000),
            readWhole(image,
                sub + "/" + (c.scheme == IsoImage::NameScheme::Plain ? "DATA.BIN" : "data.bin")));
        if (!c.longName.empty()) {
            EXPECT_EQ("long", readWhole(image, c.longName));
        }
        IsoEntry link;
        ASSERT_TRUE(
            image.find(sub + (c.scheme == IsoImage::NameScheme::Plain ? "/LINK" : "/link"), link));
        EXPECT_EQ(c.link, link.kind());
        if (c.link == IsoEntry::Kind::Symlink) {
            EXPECT_EQ("../readme.txt", link.linkTarget());
        }
        IsoEntry missing;
        // A path that does not exist is an ordinary answer of false, not an IsoError.
        EXPECT_FALSE(image.find("no/such/file", missing));
    }
}

TEST_F(IsoImageTest, JolietTreeOfARockRidgeImageCanBeChosen)
{
    ASSERT_EQ(0, t.mkisofs(std::string(TestImages::SERVER_ARGUMENTS) + " -o img.iso tree"));
    FileBlockSource source(t.dir() + "/img.iso");
    IsoImage image(source);
    // Stops the test here if the image has no Joliet tree to switch to.
    ASSERT_NE(nullptr, image.joliet());
    image.setNameScheme(IsoImage::NameScheme::Joliet);
    EXPECT_EQ("spaces", readWhole(image, "sub/deep/file with spaces.dat"));
    // The path with spaces exists in both trees, but the name cut to 64 characters only in the
    // Joliet one, so finding it proves that the switch took effect.
    EXPECT_EQ("long", readWhole(image, LONG_NAME.substr(0, 64)));
}

TEST_F(IsoImageTest, ReadsAcrossSectorBoundariesAndStopsAtTheEnd)
{
    ASSERT_EQ(0, t.mkisofs(std::string(TestImages::SERVER_ARGUMENTS) + " -o img.iso tree"));
    FileBlockSource source(t.dir() + "/img.iso");
    IsoImage image(source);
    IsoEntry entry;
    ASSERT_TRUE(image.find("sub/data.bin", entry));
    const std::string expected = pattern(100000);
    // The second read starts 48 bytes before the end of a sector and ends inside the fourth. The
    // third is aligned and covers four whole sectors. From 99990 only 10 bytes are left of 100000,
    // and a read at or past the end returns 0 instead of failing.
    const struct {
        uint64_t offset;
        size_t length, got;
    } reads[] = {{0, 2048, 2048}, {2000, 5000, 5000}, {4096, 8192, 8192}, {99990, 100, 10},
        {100000, 10, 0}, {200000, 10, 0}};
    for (const auto& r : reads) {
        SCOPED_TRACE(r.offset);
        std::string buffer(r.length, '\0');
        ASSERT_EQ(
            r.got, image.read(entry, r.offset, reinterpret_cast<uint8_t*>(&buffer[0]), r.length));
        // substr throws when its start lies past the end, so offset 200000 is capped at 100000,
        // where it gives an empty string.
        EXPECT_EQ(expected.substr(size_t(std::min<uint64_t>(r.offset, expected.size())), r.got),
            buffer.substr(0, r.got));
    }
}

TEST_F(IsoImageTest, WalkVisitsEveryEntry)
{
    ASSERT_EQ(0, t.mkisofs(std::string(TestImages::SERVER_ARGUMENTS) + " -o img.iso tree"));
    FileBlockSource source(t.dir() + "/img.iso");
    IsoImage image(source);
    std::set<std::string> paths;
    image.walk([&](const std::string& path, const IsoEntry&) { paths.insert(path); });
    // Folders are visited as well as files, but the root itself is not reported. Being a set, it
    // leaves the order of the walk open.
    std::set<std::string> expected = {"readme.txt", "Mixed Case.TXT", LONG_NAME, "sub",
        "sub/data.bin", "sub/deep", "sub/deep/file with spaces.dat", "sub/link"};
    EXPECT_EQ(expected, paths);
}

// Sessions made with "-C"/"-M" on image files and laid end to end with gaps, as on a
// multi-session disc. The second session is larger than its start sector, so its
// volume space size (genisoimage writes the session's own size) cannot be mistaken
// for an end counted from the start of the disc.
TEST_F(IsoImageTest, MultiSessionDiscShowsEverySession)
{
    t.writeFile("one/first.txt", "first session");
    t.writeFile("two/second.txt", "second session");
    t.writeFile("two/bulk.bin", pattern(2 << 20));
    t.writeFile("three/third.txt", "third session");
    const uint64_t gap = 300; // an unwritten stretch between the sessions, as on a CD
    ASSERT_EQ(0, t.mkisofs(std::string(TestImages::SERVER_ARGUMENTS) + " -p FIRST -o s1.iso one"));
    std::vector<uint8_t> disc = TestImages::readAll(t.dir() + "/s1.iso");
    std::vector<uint64_t> starts = {0};
    const char* const trees[] = {"two", "three"};
    const char* const preparers[] = {"SECOND", "THIRD"};
    for (int i = 0; i < 2; ++i) {
        // Sectors are counted from the start of the disc: the new session begins where the disc so
        // far ends, plus the gap.
        uint64_t start = disc.size() / 2048 + gap;
        // mkisofs reads the earlier session from this file through -M, so it must be up to date
        // before each call.
        TestImages::writeAll(t.dir() + "/disc.iso", disc);
        // -C takes the start of the previous session and the start of the new one. The new start
        // is therefore added to `starts` only after the call, while back() still names the
        // previous session.
        ASSERT_EQ(0,
            t.mkisofs(std::string(TestImages::SERVER_ARGUMENTS) + " -p " + preparers[i] + " -C " +
                std::to_string(starts.back()) + "," + std::to_string(start) +
                " -M disc.iso -o next.iso " + trees[i]));
        std::vector<uint8_t> next = TestImages::readAll(t.dir() + "/next.iso");
        // Fills the gap with zeros, so that the appended session lands exactly at sector `start`.
        disc.resize(size_t(start) * 2048, 0);
        disc.insert(disc.end(), next.begin(), next.end());
        starts.push_back(start);
    }
    TestImages::writeAll(t.dir() + "/disc.iso", disc);

    FileBlockSource source(t.dir() + "/disc.iso");
    EXPECT_EQ(starts[2], IsoImage::lastSessionStart(source));
    // The search may also begin at a later session and must still arrive at the last one.
    EXPECT_EQ(starts[2], IsoImage::lastSessionStart(source, starts[1]));
    // Opened at its last session, the disc shows the files of all three, because -M merged the
    // earlier trees into the new one.
    IsoImage last(source, starts[2]);
    EXPECT_EQ("THIRD", last.primary().preparerId());
    EXPECT_EQ("first session", readWhole(last, "first.txt"));
    EXPECT_EQ("second session", readWhole(last, "second.txt"));
    EXPECT_EQ(pattern(2 << 20), readWhole(last, "bulk.bin"));
    EXPECT_EQ("third session", readWhole(last, "third.txt"));
    IsoImage first(source, 0);
    EXPECT_EQ("FIRST", first.primary().preparerId());
    IsoEntry absent;
    // The first session was written before second.txt was added, so its own tree must not show it.
    EXPECT_FALSE(first.find("second.txt", absent));

    // The lone last image starts at its session: earlier files lie outside it.
    FileBlockSource lone(t.dir() + "/next.iso", starts[2]);
    // The source is told that its first byte is sector starts[2], because the extents in the image
    // count from the start of the disc. The directory still lists first.txt, whose data lies
    // before that sector: finding it works, reading it must not.
    IsoImage loneImage(lone, starts[2]);
    EXPECT_EQ("third session", readWhole(loneImage, "third.txt"));
    IsoEntry old;
    ASSERT_TRUE(loneImage.find("first.txt", old));
    uint8_t byte;
    try {
        loneImage.read(old, 0, &byte, 1);
        ADD_FAILURE() << "reading a file of an absent session must fail";
    } catch (IsoError* e) {
        std::unique_ptr<IsoError> owned(e);
        EXPECT_NE(std::string::npos, e->message().find("outside the medium")) << e->message();
    }
}

TEST_F(IsoImageTest, SingleSessionImageIsItsOwnLastSession)
{
    ASSERT_EQ(0, t.mkisofs("-r -o img.iso tree"));
    FileBlockSource source(t.dir() + "/img.iso");
    // With no further session behind it, the search ends where it began, at sector 0.
    EXPECT_EQ(0u, IsoImage::lastSessionStart(source));
}

} // namespace
