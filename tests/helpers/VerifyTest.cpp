// Pyxverify as the server runs it: trees and images made by the real mkisofs, differences, cancel.
#include "ProgramRun.h"
#include "TestImages.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the verify program as a child process on trees and images made on the spot, and judges it
// by its exit status and printed lines. The fixture fills a directory with a small tree; a test
// then makes an image of it, changes one side, runs the program and searches its output with the
// helpers below. The directory is the only state a test's steps share, so an image must be made
// before it is compared. The statuses expected are 0 for a match, 1 for a difference, 2 for bad
// arguments, 3 for an input that cannot be read and 4 for a cancelled run.
const std::string VERIFY = PYXVERIFY_PATH;

// 131 is odd, so 256 neighbouring bytes of a page are all different. The term i / 4096 shifts the
// next page by one; without it all pages would be equal, since 4096 * 131 is a multiple of 256,
// and swapped pages would go unnoticed.
std::string pattern(size_t length, unsigned seed)
{
    std::string s(length, '\0');
    for (size_t i = 0; i < length; ++i)
        s[i] = char((i * 131 + seed + i / 4096) & 0xFF);
    return s;
}

// A last line without its newline still counts, and empty text gives no lines at all.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int errorLines(const std::string& out)
{
    int n = 0;
    for (const std::string& line : linesOf(out))
        n += line.compare(0, 6, "error:") == 0;
    return n;
}

// Prefix and part must be on the same line. An empty part is found in any line, so passing "" asks
// for the prefix alone.
bool hasLine(const std::string& out, const std::string& prefix, const std::string& part)
{
    for (const std::string& line : linesOf(out))
        if (line.compare(0, prefix.size(), prefix) == 0 && line.find(part) != std::string::npos)
            return true;
    return false;
}

// Every line is a progress line the server can scan, an "error:" line, or free text;
// at least one progress line must be there.
int progressLines(const std::string& out)
{
    int n = 0;
    for (const std::string& line : linesOf(out)) {
        int mb = -1, percent = -1;
        // Both numbers must be read, so "3 MB, 100" counts and "3 MB" does not. What follows the
        // second number is not looked at.
        if (std::sscanf(line.c_str(), "%d MB, %d", &mb, &percent) == 2 && mb >= 0 && percent >= 0 &&
            percent <= 100)
            ++n;
    }
    return n;
}

class VerifyTest : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, so the tests can rely on the tree being
    // complete.
    void SetUp() override
    {
        if (!TestImages::haveMkisofs())
            GTEST_SKIP() << "mkisofs (genisoimage) is not installed";
        t.writeFile("tree/readme.txt", "hello\n");
        // The size is 3 MiB, which the "3 MB, 100" line relies on. With seed 1, byte 2000000 is
        // 105 (128 + 1 + 488, modulo 256), so writing 'Z' (90) there is a real change.
        t.writeFile("tree/sub/data.bin", pattern(3 << 20, 1));
        t.writeFile("tree/sub/deep/Mixed Case name.TXT", "mixed");
        t.writeFile("tree/empty", "");
        // The target is resolved from tree/sub, so the link leads to tree/readme.txt.
        ASSERT_EQ(0, symlink("../readme.txt", (t.dir() + "/tree/sub/link.txt").c_str()));
    }

    std::string path(const std::string& relative) const { return t.dir() + "/" + relative; }

    // The preparer given here is the text the header tests read back. A second call with the same
    // image name replaces the image.
    void makeImage(const std::string& arguments, const std::string& tree = "tree",
        const std::string& image = "img.iso")
    {
        ASSERT_EQ(0, t.mkisofs(arguments + " -p 'Key: k1, Pyxserver' -o " + image + " " + tree));
    }

    // A run that hits the default limit of 60 seconds does not exit normally and has status -1,
    // which no test here expects.
    ProgramResult verify(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {VERIFY};
        argv.insert(argv.end(), args.begin(), args.end());
        return ProgramRun::run(argv);
    }

    void shell(const std::string& command)
    {
        // The value is 0 only when the cd and the command both succeed; of a pipe, the shell
        // reports just the last program.
        ASSERT_EQ(0, std::system(("cd '" + t.dir() + "' && " + command).c_str()));
    }

    TestImages t;
};

TEST_F(VerifyTest, TreePassesAgainstItsImageMadeWithServerArguments)
{
    makeImage(TestImages::SERVER_ARGUMENTS);
    ProgramResult r = verify({path("tree"), path("img.iso")});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ(0, errorLines(r.out)) << r.out;
    EXPECT_GE(progressLines(r.out), 2) << r.out;
    EXPECT_TRUE(hasLine(r.out, "3 MB, 100", "")) << r.out;
    // A find result of 0 means that the last line begins with these words, not merely that it
    // contains them.
    EXPECT_EQ(0u, ProgramRun::lastLine(r.out).find("verify OK")) << r.out;
}

TEST_F(VerifyTest, DifferencesBetweenTreeAndMedium)
{
    makeImage(TestImages::SERVER_ARGUMENTS);
    struct Case {
        const char* what;
        std::string change; // shell command run in a copy of the tree ("copy")
        int status;
        const char* errorPart;
    };
    // Each change is meant to cause one kind of difference. Appending "more" and a newline makes
    // the 5 bytes of "mixed" 10. The file put in the link's place holds "other" and a newline, 6
    // bytes like the "hello" it replaces, so the sizes agree and the content must be compared.
    // conv=notrunc keeps dd from cutting the file off after the changed byte, which would show as
    // a wrong size.
    const Case cases[] = {
        {"changed byte",
            "printf 'Z' | dd of=copy/sub/data.bin bs=1 seek=2000000 conv=notrunc 2>/dev/null", 1,
            "content of sub/data.bin differs at byte 2000000"},
        {"file of the tree missing on the medium", "echo new > copy/sub/deep/new.txt", 1,
            "file sub/deep/new.txt is missing on the medium"},
        {"directory of the tree missing on the medium", "mkdir copy/newdir", 1,
            "directory newdir is missing"},
        {"size differs", "echo more >> 'copy/sub/deep/Mixed Case name.TXT'", 1,
            "size of sub/deep/Mixed Case name.TXT differs: 10 bytes in the tree, 5 on the medium"},
        {"directory where the medium has a file", "rm copy/empty && mkdir copy/empty", 1,
            "empty is a directory in the tree"},
        {"extra file on the medium is fine", "rm copy/sub/deep/*", 0, nullptr},
        {"followed link changed", "rm copy/sub/link.txt && echo other > copy/sub/link.txt", 1,
            "content of sub/link.txt differs at byte 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old copy must go first: cp -a into an existing directory would make copy/tree. It
        // also keeps the link a link, so only the case's own change differs.
        shell("rm -rf copy && cp -a tree copy && " + c.change);
        ProgramResult r = verify({path("copy"), path("img.iso")});
        EXPECT_EQ(c.status, r.status) << r.out;
        if (c.errorPart) {
            EXPECT_EQ(1, errorLines(r.out)) << r.out;
            EXPECT_TRUE(hasLine(r.out, "error:", c.errorPart)) << r.out;
            EXPECT_EQ(0u, ProgramRun::lastLine(r.out).find("verify failed")) << r.out;
        } else {
            EXPECT_EQ(0, errorLines(r.out)) << r.out;
        }
    }
}

TEST_F(VerifyTest, NamesMatchUnderEveryNameScheme)
{
    t.writeFile("tree/a rather long file name.data", "long name");
    t.writeFile("tree/odd: name; with * chars?.txt", "odd");
    // Rock Ridge, Joliet, plain ISO 9660 names, and plain names of up to 31 characters. The long
    // name has 28, so it fits the last but not 8.3. -f makes mkisofs store the link's target as a
    // file, as the link itself needs Rock Ridge.
    const char* const options[] = {"-r -f", "-J -f", "-f", "-l -f"};
    for (const char* option : options) {
        SCOPED_TRACE(option);
        makeImage(option);
        ProgramResult r = verify({path("tree"), path("img.iso")});
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_EQ(0, errorLines(r.out)) << r.out;
    }
}

TEST_F(VerifyTest, MultiSessionDiscIsComparedInItsLastSession)
{
    t.writeFile("one/first.txt", "first");
    t.writeFile("two/second.txt", "second");
    t.writeFile("both/first.txt", "first");
    t.writeFile("both/second.txt", "second");
    makeImage(TestImages::SERVER_ARGUMENTS, "one", "s1.iso");
    struct stat st;
    ASSERT_EQ(0, stat(path("s1.iso").c_str(), &st));
    // The second session begins 150 sectors after the end of the first. With a first image of 200
    // sectors that is sector 350, byte 716800.
    const long start = long(st.st_size / 2048) + 150;
    makeImage(
        std::string(TestImages::SERVER_ARGUMENTS) + " -C 0," + std::to_string(start) + " -M s1.iso",
        "two", "s2.iso");
    // mkisofs wrote the second image with sector numbers counted from the start of the disc, so it
    // must lie exactly at start * 2048. truncate fills the gap with zeros.
    shell("cp s1.iso disc.iso && truncate -s " + std::to_string(start * 2048) +
        " disc.iso && cat s2.iso >> disc.iso");
    // -M merged the first session's files into the second, and extra files on the medium are no
    // error, so all three trees pass. Against s1.iso alone, "two" must fail, which shows that the
    // later session was used.
    for (const char* tree : {"two", "one", "both"}) {
        SCOPED_TRACE(tree);
        ProgramResult r = verify({path(tree), path("disc.iso")});
        EXPECT_EQ(0, r.status) << r.out;
    }
    ProgramResult firstOnly = verify({path("two"), path("s1.iso")});
    EXPECT_EQ(1, firstOnly.status) << firstOnly.out;
    EXPECT_TRUE(hasLine(firstOnly.out, "error:", "second.txt is missing")) << firstOnly.out;

    ProgramResult header = verify({"-readISOHeader", std::to_string(start), path("disc.iso")});
    EXPECT_EQ(0, header.status) << header.out;
    EXPECT_EQ("preparer ID = Key: k1, Pyxserver", ProgramRun::lastLine(header.out));
}

TEST_F(VerifyTest, ImagesAndDevicesAreComparedByteByByte)
{
    makeImage(TestImages::SERVER_ARGUMENTS);
    struct stat st;
    ASSERT_EQ(0, stat(path("img.iso").c_str(), &st));
    // Byte 50000 is set on both sides, so the two files surely differ there (and only there).
    shell("head -c 100000 /dev/urandom > raw.bin && printf 'A' | dd of=raw.bin bs=1 seek=50000 "
          "conv=notrunc 2>/dev/null"
          " && cp raw.bin raw2.bin && printf 'Q' | dd of=raw2.bin bs=1 seek=50000 conv=notrunc "
          "2>/dev/null");
    shell("cp img.iso longer.iso && head -c 1000000 /dev/urandom >> longer.iso");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string prepare; // shell command making "medium.iso" from img.iso
        int status;
        const char* errorPart;
    };
    // A sector has 2048 bytes: byte 200000 is in sector 97 (from 198656), byte 50000 in sector 24
    // (from 49152). 1000000 bytes fill 488 sectors and 576 bytes of the next, so 489 is the first
    // sector with nothing in it. Each prepare command writes medium.iso anew, so no case depends
    // on the one before.
    const Case cases[] = {
        {"same image", {path("img.iso"), path("medium.iso")}, "cp img.iso medium.iso", 0, nullptr},
        {"maxSpeed on an image", {"maxSpeed=4", path("img.iso"), path("medium.iso")},
            "cp img.iso medium.iso", 0, nullptr},
        {"medium longer than the volume", {path("img.iso"), path("medium.iso")},
            "cp longer.iso medium.iso", 0, nullptr},
        {"only the volume of a longer reference counts", {path("longer.iso"), path("medium.iso")},
            "cp img.iso medium.iso", 0, nullptr},
        {"one changed byte", {path("img.iso"), path("medium.iso")},
            "cp img.iso medium.iso && printf 'Z' | dd of=medium.iso bs=1 seek=200000 conv=notrunc "
            "2>/dev/null",
            1, "sector 97 differs (first at byte 200000)"},
        {"run of changed sectors", {path("img.iso"), path("medium.iso")},
            "cp img.iso medium.iso && dd if=/dev/zero of=medium.iso bs=2048 seek=100 count=30 "
            "conv=notrunc 2>/dev/null",
            1, "sectors 100 to 129 differ"},
        {"medium cut short", {path("img.iso"), path("medium.iso")},
            "head -c 1000000 img.iso > medium.iso", 1, "the medium ends at sector 489"},
        {"file without volume: whole file", {path("raw.bin"), path("medium.iso")},
            "cp raw.bin medium.iso", 0, nullptr},
        {"file without volume, one byte differs", {path("raw.bin"), path("medium.iso")},
            "cp raw2.bin medium.iso", 1, "sector 24 differs (first at byte 50000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shell(c.prepare);
        ProgramResult r = verify(c.args);
        EXPECT_EQ(c.status, r.status) << r.out;
        EXPECT_GE(progressLines(r.out), 1) << r.out;
        if (c.errorPart) {
            // One line is wanted even for the run of 30 changed sectors, which must be reported as
            // a range.
            EXPECT_EQ(1, errorLines(r.out)) << r.out;
            EXPECT_TRUE(hasLine(r.out, "error:", c.errorPart)) << r.out;
        } else {
            EXPECT_EQ(0, errorLines(r.out)) << r.out;
        }
    }
}

TEST_F(VerifyTest, ReadIsoHeaderPrintsThePreparer)
{
    makeImage(TestImages::SERVER_ARGUMENTS);
    ProgramResult r = verify({"-readISOHeader", "0", path("img.iso")});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("preparer ID = Key: k1, Pyxserver\n", r.out);

    shell("head -c 100000 /dev/zero > zero.bin");
    // zero.bin is long enough to hold sector 16, where an ISO 9660 volume descriptor belongs, so
    // the read works and only the volume is absent. Sector 5000 is byte 10240000, far behind an
    // image of little more than 3 MiB. "12x" is an argument error and so has status 2, not 3.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
    } failures[] = {
        {"no volume", {"-readISOHeader", "0", path("zero.bin")}, 3},
        {"start beyond the image", {"-readISOHeader", "5000", path("img.iso")}, 3},
        {"no such device", {"-readISOHeader", "0", path("absent")}, 3},
        {"bad start sector", {"-readISOHeader", "12x", path("img.iso")}, 2},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        ProgramResult bad = verify(f.args);
        EXPECT_EQ(f.status, bad.status) << bad.out;
        EXPECT_TRUE(hasLine(bad.out, "error:", "")) << bad.out;
        EXPECT_FALSE(hasLine(bad.out, "preparer ID = ", "")) << bad.out;
    }
}

TEST_F(VerifyTest, BadArgumentsAreRefused)
{
    const std::vector<std::vector<std::string>> cases = {{}, {path("tree")},
        {"maxSpeed=x", path("tree"), path("img.iso")}, {"a", "b", "c", "d"}, {"-x", "y"}};
    for (const auto& args : cases) {
        ProgramResult r = verify(args);
        EXPECT_EQ(2, r.status) << r.out;
        EXPECT_TRUE(hasLine(r.out, "error:", "")) << r.out;
    }
}

// Two large sparse files read as long as the compare needs; the cancel file must stop it.
// The status and the last line tell a cancelled compare from one that ran to its end,
// so no clock is read; how soon the watch looks is its POLL_MS.
TEST_F(VerifyTest, CancelFileStopsALongCompare)
{
    const std::string a = path("sparse-a"), b = path("sparse-b");
    for (const std::string& file : {a, b}) {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // The cast comes before the shift because 256 << 30 overflows a 32-bit int. The 256 GiB
        // take no disk space, as nothing is written.
        ASSERT_EQ(0, ftruncate(fd, off_t(256) << 30));
        close(fd);
    }
    int out = -1;
    pid_t pid = ProgramRun::start({VERIFY, a, b}, out);
    std::string line;
    // Progress lines come while it compares.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(ProgramRun::readLine(out, line, 20000)) << "no progress line";
        int mb, percent;
        EXPECT_EQ(2, std::sscanf(line.c_str(), "%d MB, %d", &mb, &percent)) << line;
    }
    // The name carries the process id of the child, so the file can only be made after the start;
    // the three lines read before show that the compare is under way.
    const std::string cancelFile = "/tmp/Pyxcancel-" + std::to_string(pid);
    int fd = open(cancelFile.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string rest;
    // Reading to the end keeps the child from blocking on a full pipe and leaves its closing line
    // last in rest.
    while (ProgramRun::readLine(out, line, 20000))
        rest += line + "\n";
    int status = ProgramRun::wait(pid, 20000);
    close(out);
    EXPECT_EQ(4, status) << rest;
    EXPECT_EQ("verify cancelled", ProgramRun::lastLine(rest));
    EXPECT_NE(0, access(cancelFile.c_str(), F_OK)) << "the cancel file must be removed";
    // Leaves nothing in /tmp when the check above has failed.
    unlink(cancelFile.c_str());
}

} // namespace

namespace {

// Installed set-user-id root, Pyxverify must not read for its caller what the caller
// may not read (a "differs at byte N" line would give away a secret byte by byte).
TEST_F(VerifyTest, SetUserIdCopyReadsOnlyWithTheCallersRights)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to install a set-user-id copy";
    makeImage(TestImages::SERVER_ARGUMENTS);
    // The other user must be able to pass through this directory to reach the copy and the files.
    ASSERT_EQ(0, chmod(t.dir().c_str(), 0755));
    // "secret" and "sexret" are equally long and differ at byte 2, so a compare done with root's
    // rights would print "differs".
    shell("mkdir bin && chmod 755 bin && printf 'secret' > secret && chmod 600 secret && printf "
          "'sexret' > guess"
          " && chmod 644 guess img.iso && cp img.iso private.iso && chmod 600 private.iso"
          " && mkdir private && echo x > private/file && chmod 700 private");
    const std::string copy = ProgramRun::installCopy(VERIFY, path("bin"), 04755);
    // An unreadable file ends the run with 3, while an unreadable tree counts as a difference, 1.
    // The last case shows that the copy works at all for this user.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"unreadable reference", {path("secret"), path("guess")}, 3},
        {"unreadable medium", {path("guess"), path("secret")}, 3},
        {"unreadable header", {"-readISOHeader", "0", path("private.iso")}, 3},
        {"unreadable tree", {path("private"), path("img.iso")}, 1},
        {"readable tree still verifies", {path("tree"), path("img.iso")}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {copy};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProgramResult r = ProgramRun::run(argv, ProgramRun::NOBODY);
        EXPECT_EQ(c.status, r.status) << r.out << r.err;
        // Looked for in the passing case too: neither a difference nor a header may appear in any
        // of these runs.
        EXPECT_EQ(std::string::npos, r.out.find("differs")) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("preparer ID")) << r.out;
        if (c.status != 0) {
            EXPECT_NE(std::string::npos, r.out.find("Permission denied")) << r.out;
        }
    }
}

} // namespace
