// Line splitting: the end characters, backspaces, "\r\n" and long lines.
#include "tools/LineReader.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Feeds the chunks through a pipe (one write each, the next once the reader has taken
// the last from the pipe, so that a chunk boundary is also a read boundary) and collects
// every line.
std::vector<std::string> linesOf(const std::vector<std::string>& chunks)
{
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    // The writer needs its own thread because the pipe holds a limited number of bytes: a large
    // chunk blocks in write() until the reader on this thread has taken some of it.
    std::thread writer([&] {
        for (const std::string& c : chunks) {
            size_t done = 0;
            while (done < c.size()) {
                ssize_t n = write(fds[1], c.data() + done, c.size() - done);
                if (n <= 0)
                    break;
                done += n;
            }
            // FIONREAD tells how many bytes still wait in the pipe. The wait ends at zero, or
            // after 1000 rounds of a millisecond, so a reader that stops reading cannot hold the
            // test forever.
            int unread = 0;
            for (int i = 0; i < 1000 && ioctl(fds[1], FIONREAD, &unread) == 0 && unread > 0; i++)
                usleep(1000);
        }
        // Closing the write end is the end of input, without which next() would run into its
        // timeout instead of returning null.
        close(fds[1]);
    });
    std::vector<std::string> lines;
    LineReader reader(fds[0]);
    int length = 0;
    // The length is taken along because a line may hold NUL bytes: "a\0b" must come back as 3
    // bytes, not as "a".
    while (const char* line = reader.next(5, &length))
        lines.push_back(std::string(line, length));
    writer.join();
    close(fds[0]);
    return lines;
}

struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
};

TEST(LineReader, SplitsLinesByTheEndRules)
{
    const std::string k(4096, 'k');
    // Pieces hold at most 4096 bytes, so 10000 gives 4096 + 4096 + 1808. After "abc\b" the reader
    // keeps "ab"; with 4096 "y" that makes 4098 bytes, hence one full piece and "yy".
    const Case cases[] = {
        {"newline", {"a\nb\n"}, {"a", "b"}},
        {"crlf is one end", {"a\r\nb\n"}, {"a", "b"}},
        {"lone cr ends a line", {"a\rb\n"}, {"a", "b"}},
        {"crlf split across reads", {"a\r", "\nb\n"}, {"a", "b"}},
        {"cr cr is two ends", {"a\r\rb\n"}, {"a", "", "b"}},
        {"backspaces rewrite a counter", {"50%\b\b\b51%\n"}, {"50%", "51%"}},
        {"backspaces in separate reads", {"50%", "\b\b\b", "51%\n"}, {"50%", "51%"}},
        {"one backspace keeps the rest", {"ab\bc\n"}, {"ab", "ac"}},
        {"more backspaces than text", {"a\b\b\bz\n"}, {"a", "z"}},
        {"text without an end", {"tail"}, {"tail"}},
        {"empty lines", {"\n\n"}, {"", ""}},
        {"nul bytes stay in the line", {std::string("a\0b\n", 4)}, {std::string("a\0b", 3)}},
        {"long line in pieces", {std::string(10000, 'x') + "\n"},
            {std::string(4096, 'x'), std::string(4096, 'x'), std::string(1808, 'x')}},
        {"exactly one buffer", {k + "\n"}, {k, ""}},
        {"backspace then a full buffer", {"abc\b", std::string(4096, 'y')},
            {"abc", "ab" + std::string(4094, 'y'), "yy"}},
        {"no input", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.lines, linesOf(c.chunks)) << c.name;
}

TEST(LineReader, SilentInputTimesOut)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    LineReader reader(fds[0]);
    time_t before = time(nullptr);
    try {
        reader.next(1);
        FAIL() << "no timeout";
    } catch (Exception* e) {
        EXPECT_STREQ("timeout", e->getMessage().cText());
        delete e;
    }
    // At least the limit; the upper bound leaves a loaded machine room.
    EXPECT_GE(time(nullptr) - before, 1);
    EXPECT_LE(time(nullptr) - before, 15);
    // A partial line does not end the wait either.
    ASSERT_EQ(3, write(fds[1], "abc", 3));
    try {
        reader.next(1);
        ADD_FAILURE() << "a partial line ended the wait";
    } catch (Exception* e) {
        delete e;
    }
    ASSERT_EQ(1, write(fds[1], "\n", 1));
    EXPECT_STREQ("abc", reader.next(1));
    close(fds[1]);
    EXPECT_EQ(nullptr, reader.next(1));
    close(fds[0]);
}

} // namespace

// A readable stop descriptor ends a wait for input, before input that waits too (a tool
// that never stops talking is stopped all the same); whole lines already read in come
// first, and a line begun is kept for the reads after the watch is given up.
TEST(LineReader, StopDescriptorEndsTheWaitAfterTheLinesAtHand)
{
    int fds[2], stop[2];
    ASSERT_EQ(0, pipe(fds));
    ASSERT_EQ(0, pipe(stop));
    LineReader reader(fds[0]);
    ASSERT_EQ(10, write(fds[1], "one\ntwo\npa", 10));
    int length = 0;
    EXPECT_STREQ("one", reader.next(0, &length));
    reader.setStopFd(stop[0]);
    ASSERT_EQ(1, write(stop[1], "x", 1));
    ASSERT_EQ(4, write(fds[1], "more", 4));
    EXPECT_STREQ("two", reader.next(0, &length));
    for (int timeout : {0, 600}) {
        EXPECT_EQ(nullptr, reader.next(timeout, &length)) << timeout;
        EXPECT_TRUE(reader.stopped()) << timeout;
        EXPECT_FALSE(reader.atEnd()) << timeout;
    }
    reader.setStopFd(-1);
    ASSERT_EQ(5, write(fds[1], "rt\nz\n", 5));
    EXPECT_STREQ("pamorert", reader.next(1, &length));
    EXPECT_FALSE(reader.stopped());
    EXPECT_STREQ("z", reader.next(1, &length));
    for (int fd : {fds[0], fds[1], stop[0], stop[1]})
        close(fd);
}
