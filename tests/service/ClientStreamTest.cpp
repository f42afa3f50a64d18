// The connection reader: bytes read ahead come first, lines arrive in pieces.
#include "service/ClientStream.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Feeds a ClientStream through a socket pair, where fds_[0] is the end it reads and fds_[1] plays
// the client. Bytes handed to the constructor are served before those of the descriptor, and
// lines, waits and the C stream draw on one buffer. readLine returns the byte count including the
// newline, or -1 at the end of input.
class ClientStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds_)); }
    void TearDown() override
    {
        close(fds_[0]);
        if (fds_[1] >= 0)
            close(fds_[1]);
    }
    void send(const std::string& bytes)
    {
        ASSERT_EQ((ssize_t)bytes.size(), write(fds_[1], bytes.data(), bytes.size()));
    }
    void hangUp()
    {
        close(fds_[1]);
        // The -1 keeps TearDown from closing the descriptor a second time.
        fds_[1] = -1;
    }
    int fds_[2];
};

TEST_F(ClientStreamTest, PendingBytesComeBeforeTheDescriptor)
{
    ClientStream in(fds_[0], "noop\nqu", 7);
    send("it\n");
    char line[1024];
    EXPECT_EQ(5, in.readLine(line, sizeof line));
    EXPECT_STREQ("noop\n", line);
    EXPECT_EQ(1, in.waitForInput(0)); // "qu" is still buffered
    EXPECT_EQ(5, in.readLine(line, sizeof line));
    EXPECT_STREQ("quit\n", line);
    EXPECT_EQ(0, in.waitForInput(0));
}

TEST_F(ClientStreamTest, LongLineArrivesInPieces)
{
    ClientStream in(fds_[0], nullptr, 0);
    // 2501 bytes with the newline: a buffer of 1024 has room for 1023 and the NUL, so the pieces
    // are 1023, 1023 and 455.
    send(std::string(2500, 'a') + "\n");
    hangUp();
    char line[1024];
    EXPECT_EQ(1023, in.readLine(line, sizeof line));
    EXPECT_EQ(1023, in.readLine(line, sizeof line));
    EXPECT_EQ(455, in.readLine(line, sizeof line));
    EXPECT_EQ('\n', line[454]);
    EXPECT_EQ(-1, in.readLine(line, sizeof line));
}

TEST_F(ClientStreamTest, NulBytesAreKeptAndEndOfInputWithoutNewline)
{
    ClientStream in(fds_[0], nullptr, 0);
    // The explicit length 8 keeps the NUL in the string. For such a line the returned count, not
    // strlen, gives the length.
    send(std::string("a\0b\nlast", 8));
    hangUp();
    char line[1024];
    EXPECT_EQ(4, in.readLine(line, sizeof line));
    EXPECT_EQ('b', line[2]);
    EXPECT_EQ(4, in.readLine(line, sizeof line));
    EXPECT_STREQ("last", line);
    EXPECT_EQ(-1, in.readLine(line, sizeof line));
    EXPECT_EQ(1, in.waitForInput(0)); // the end is readable at once
}

TEST_F(ClientStreamTest, LineReadyOnlyForAWholeLine)
{
    ClientStream in(fds_[0], "set", 3);
    EXPECT_FALSE(in.lineReady(1023));
    EXPECT_EQ(0, in.waitForLine(1023, 50));
    send("Speed 4");
    EXPECT_FALSE(in.lineReady(1023));
    send("\nno");
    EXPECT_EQ(1, in.waitForLine(1023, 1000));
    char line[1024];
    EXPECT_EQ(11, in.readLine(line, sizeof line));
    EXPECT_STREQ("setSpeed 4\n", line);
    EXPECT_FALSE(in.lineReady(1023));
    // "no" is still buffered, so 1102 bytes without a newline exceed the limit of 1023.
    send(std::string(1100, 'x'));
    EXPECT_TRUE(in.lineReady(1023)); // a piece of a long line is a line
    hangUp();
    EXPECT_TRUE(in.lineReady(1023));
}

TEST_F(ClientStreamTest, CStreamReadsThroughTheSameBuffer)
{
    ClientStream in(fds_[0], "put 5\nhel", 9);
    send("lo\nnoop\n");
    char line[1024];
    ASSERT_EQ(6, in.readLine(line, sizeof line));
    char data[6] = {0};
    // Takes "hel" from the bytes read ahead and "lo" from the socket.
    EXPECT_EQ(5u, fread(data, 1, 5, in.getStream()));
    EXPECT_STREQ("hello", data);
    EXPECT_EQ(1, in.readLine(line, sizeof line)); // the newline after the data
    EXPECT_EQ(5, in.readLine(line, sizeof line));
    EXPECT_STREQ("noop\n", line);
    // The stream has no descriptor to offer, so a caller cannot use fileno() to read around the
    // buffer.
    EXPECT_EQ(-1, fileno(in.getStream()));
}

} // namespace
