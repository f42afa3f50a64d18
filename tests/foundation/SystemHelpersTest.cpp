// Tests of the system helpers: directories, waiting for input, skipping input, thread ids.
#include "foundation/SystemHelpers.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A stream holding n bytes, positioned at the start.
FILE* streamOf(int64_t n)
{
    // The system removes a tmpfile by itself when it is closed, so callers need only fclose.
    FILE* f = tmpfile();
    std::string block(static_cast<size_t>(n), 'x');
    fwrite(block.data(), 1, block.size(), f);
    rewind(f);
    return f;
}

} // namespace

TEST(SystemHelpersTest, MakeDirectoriesCreatesEveryParentButNotTheLast)
{
    TempDir dir("pyx-helpers");
    std::string path = dir.path() + "/var/x/y/file";
    makeDirectories(path.c_str());
    EXPECT_TRUE(fs::is_directory(dir.path() + "/var"));
    EXPECT_TRUE(fs::is_directory(dir.path() + "/var/x"));
    EXPECT_TRUE(fs::is_directory(dir.path() + "/var/x/y"));
    EXPECT_FALSE(fs::exists(path));
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/var/x").c_str(), &st), 0);
    // Masks out the owner's bits; anything left would be a permission for group or others, and
    // there must be none.
    EXPECT_EQ(st.st_mode & 0777 & ~0700, 0u);
    // Existing directories and a trailing "/" are fine; the trailing one names the last directory.
    makeDirectories((dir.path() + "/var/x/z/").c_str());
    EXPECT_TRUE(fs::is_directory(dir.path() + "/var/x/z"));
}

TEST(SystemHelpersTest, WaitForInputReportsReadyTimeoutAndError)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE* in = fdopen(fds[0], "r");
    // With a limit of 0 the call only polls, and an empty pipe with its write end open counts as a
    // time-out.
    EXPECT_EQ(waitForInput(in, 0), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(waitForInput(in, 1), 1);
    fclose(in);
    close(fds[1]);

    int bad = dup(0);
    FILE* closed = fdopen(bad, "r");
    // Closes the descriptor underneath the stream, so the stream remains but waiting on it has to
    // fail.
    close(bad);
    EXPECT_EQ(waitForInput(closed, 0), -1);
    fclose(closed);
}

TEST(SystemHelpersTest, SkipInputDiscardsAndStopsAtTheEnd)
{
    struct Case {
        int64_t available;
        int64_t skip;
        // The count actually discarded, which is smaller than skip when the stream ends first:
        // 20000 of 40000.
        int64_t skipped;
    } cases[] = {
        {100000, 0, 0},
        {100000, 40000, 40000},
        {100000, 16384, 16384},
        {20000, 40000, 20000},
        {0, 10, 0},
    };
    for (const Case& c : cases) {
        FILE* f = streamOf(c.available);
        EXPECT_EQ(skipInput(f, c.skip), c.skipped) << c.skip << " of " << c.available;
        // ftell gives the logical position whatever stdio has buffered, so this shows that nothing
        // past the skipped bytes was consumed.
        EXPECT_EQ(ftell(f), c.skipped) << c.skip << " of " << c.available;
        fclose(f);
    }
}

TEST(SystemHelpersTest, CurrentThreadIdIsTheKernelThreadId)
{
    EXPECT_EQ(currentThreadId(), static_cast<int>(syscall(SYS_gettid)));
    // On Linux the thread id equals the process id only in the main thread, so this test has to
    // run there.
    EXPECT_EQ(currentThreadId(), getpid());
    int other = 0;
    std::thread t([&] { other = currentThreadId(); });
    t.join();
    // The second thread must get its own id, not one remembered from the first.
    EXPECT_NE(other, currentThreadId());
    EXPECT_GT(other, 0);
}

TEST(SystemHelpersTest, WriteToAPipeWhoseReaderHasGoneReportsEpipeWithoutTheSignal)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    ASSERT_EQ(2, writeNoSigpipe(fds[1], "ab", 2));
    close(fds[0]);
    errno = 0;
    // With SIGPIPE at its default action a plain write would end this test program.
    EXPECT_EQ(-1, writeNoSigpipe(fds[1], "cd", 2));
    EXPECT_EQ(EPIPE, errno);
    // A signal that was merely blocked during the write would still be pending here and could
    // strike once unblocked.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    close(fds[1]);
}

TEST(SystemHelpersTest, WriteAllWritesEverythingOrSaysWhyNot)
{
    TempDir dir("pyx-helpers");
    ASSERT_TRUE(dir.ok());
    // More than a pipe or a socket takes at once, so the loop has to go on.
    std::string text(300000, 'w');
    int fd = open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(text.size(), writeAll(fd, text.data(), text.size()));
    close(fd);
    EXPECT_EQ(text, dir.read("out"));

    // Every write to /dev/full fails with ENOSPC, so no bytes are counted and errno must still
    // hold the reason on return.
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    errno = 0;
    EXPECT_EQ(0u, writeAll(full, text.data(), 10));
    EXPECT_EQ(ENOSPC, errno);
    close(full);
}

TEST(SystemHelpersTest, ReadWholeFileReadsPastEveryChunk)
{
    TempDir dir("pyx-helpers");
    ASSERT_TRUE(dir.ok());
    // The numbers 0 to 4999 with their newlines make 23890 bytes. No two lines are alike, so a
    // chunk lost, repeated or out of order would show.
    std::string text;
    for (int i = 0; i < 5000; i++)
        text += std::to_string(i) + "\n";
    dir.write("in", text);
    // Starts non-empty to prove that readWholeFile replaces the content, where readAll below
    // appends.
    std::string read = "left over";
    EXPECT_TRUE(readWholeFile(dir.path("in").c_str(), read));
    EXPECT_EQ(text, read);
    dir.write("empty", "");
    EXPECT_TRUE(readWholeFile(dir.path("empty").c_str(), read));
    EXPECT_EQ("", read);
    EXPECT_FALSE(readWholeFile(dir.path("missing").c_str(), read));
    // Linux lets a folder be opened for reading and fails only at the read, so this covers a
    // different failure from the missing file.
    EXPECT_FALSE(readWholeFile(dir.path().c_str(), read)) << "a folder cannot be read";

    // readAll goes on from where the descriptor stands and appends.
    int fd = open(dir.path("in").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char first[2];
    // Takes "0\n" off the front, so readAll must deliver the text from its third byte on, behind
    // the ">" already there.
    ASSERT_EQ(2, ::read(fd, first, 2));
    std::string rest = ">";
    EXPECT_TRUE(readAll(fd, rest));
    close(fd);
    EXPECT_EQ(">" + text.substr(2), rest);
}

TEST(SystemHelpersTest, ReplaceThroughNewFileLeavesTheOldOrTheNewContent)
{
    TempDir dir("pyx-helpers");
    ASSERT_TRUE(dir.ok());
    dir.write("file", "old\n");
    // O_EXCL makes the open fail if the name already exists, so a new file left behind by an
    // earlier run would be noticed.
    auto newFile = [&](const std::string& name) {
        return open(dir.path(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    };
    int fd = newFile("file.new");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReplaceStep::Done,
        replaceThroughNewFile(
            fd, dir.path("file.new").c_str(), dir.path("file").c_str(), "new\n", true));
    EXPECT_EQ("new\n", dir.read("file"));
    EXPECT_FALSE(dir.exists("file.new"));

    // A folder in the way of the rename: the new file goes, the folder stays.
    mkdir(dir.path("folder").c_str(), 0700);
    dir.write("folder/inside", "kept\n");
    fd = newFile("folder.new");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReplaceStep::Rename,
        replaceThroughNewFile(
            fd, dir.path("folder.new").c_str(), dir.path("folder").c_str(), "new\n", false));
    EXPECT_FALSE(dir.exists("folder.new"));
    EXPECT_EQ("kept\n", dir.read("folder/inside"));

    // A write that fails: the named new file is removed, the old content stays.
    dir.write("file.new", "");
    // The descriptor leads to /dev/full while the path names the empty file.new, so the write
    // fails and the removal by name can still be checked.
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(ReplaceStep::Write,
        replaceThroughNewFile(
            full, dir.path("file.new").c_str(), dir.path("file").c_str(), "lost\n", true));
    // errno must still tell why the write failed, even though the new file was removed afterwards.
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_FALSE(dir.exists("file.new"));
    EXPECT_EQ("new\n", dir.read("file"));
}
