// InputStream: bytes as 0..255, mark and reset, refills that keep the mark.
#include "net/InputStream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connected pair of stream sockets: the InputStream reads from fds_[0], the test writes to
// fds_[1]. The tests declare it before the stream, so the descriptors outlive the stream.
class Pipe {
public:
    Pipe() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds_)); }
    ~Pipe()
    {
        close(fds_[0]);
        // -1 means that closeWriter() has already closed this end. A second close could hit an
        // unrelated descriptor that got the same number.
        if (fds_[1] >= 0)
            close(fds_[1]);
    }
    int reader() const { return fds_[0]; }
    // Returns void because ASSERT_EQ needs that. The tests send little enough to fit the socket
    // buffer, so no second thread has to read meanwhile.
    void send(const std::string& bytes)
    {
        ASSERT_EQ(ssize_t(bytes.size()), write(fds_[1], bytes.data(), bytes.size()));
    }
    // The reader still gets the bytes already sent and only then sees the end of the stream.
    void closeWriter()
    {
        close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2];
};

TEST(InputStream, ByteFFReadsAs255NotEndOfStream)
{
    Pipe p;
    // The explicit length is needed because the string would otherwise end at the zero byte. 0xFF
    // is the critical value: as a signed char it is -1, the same as the end of the stream.
    p.send(std::string("\xff\x00\x80", 3));
    p.closeWriter();
    InputStream in(p.reader());
    EXPECT_EQ(255, in.read());
    EXPECT_EQ(0, in.read());
    EXPECT_EQ(128, in.read());
    EXPECT_EQ(-1, in.read());
}

// reset() returns the number of bytes read since the mark whether or not it goes back, so only the
// next byte tells the cases apart. With mark(2) and three reads it returns 3 and stays, and 'd'
// follows.
TEST(InputStream, ResetRules)
{
    struct Case {
        const char* name;
        bool mark;
        int limit;
        int readsAfterMark;
        int expectedReturn;
        int expectedNext; // the byte read after reset
    };
    const Case cases[] = {
        {"no mark: 0, stays", false, 0, 2, 0, 'c'},
        {"within limit: goes back", true, 3, 3, 3, 'a'},
        {"nothing read: goes back", true, 3, 0, 0, 'a'},
        {"beyond limit: count, stays", true, 2, 3, 3, 'd'},
    };
    for (const Case& c : cases) {
        Pipe p;
        p.send("abcdefgh");
        InputStream in(p.reader());
        if (c.mark)
            in.mark(c.limit);
        for (int i = 0; i < c.readsAfterMark; i++)
            in.read();
        EXPECT_EQ(c.expectedReturn, in.reset()) << c.name;
        EXPECT_EQ(c.expectedNext, in.read()) << c.name;
    }
}

// Two reads exceed mark(1): the first reset returns 2 and drops the mark, the second returns 0 as
// if there had never been one. Neither moves the position, so 'c' is next.
TEST(InputStream, MarkBeyondLimitIsDroppedForGood)
{
    Pipe p;
    p.send("abcdef");
    InputStream in(p.reader());
    in.mark(1);
    in.read();
    in.read();
    EXPECT_EQ(2, in.reset());
    EXPECT_FALSE(in.hasMark());
    EXPECT_EQ(0, in.reset());
    EXPECT_EQ('c', in.read());
}

TEST(InputStream, MarkGrowsBufferBeyondItsLimit)
{
    Pipe p;
    InputStream in(p.reader(), 16);
    in.mark(100);
    EXPECT_GE(in.getCapacity(), 100 + InputStream::MarkReserve);
}

TEST(InputStream, RefillKeepsBytesFromTheMarkOn)
{
    // A 16-byte buffer filled, the mark near its end, then more data: reset must
    // still return to the marked byte after the refill moved it to the front.
    Pipe p;
    InputStream in(p.reader(), 16);
    p.send("0123456789abcdef");
    // Fourteen reads leave 'e' and 'f' in the buffer, so the mark is set with unread bytes behind
    // it.
    for (int i = 0; i < 14; i++)
        in.read();
    in.mark(8); // grows the buffer to 8 + 1024, keeps the bytes
    EXPECT_EQ('e', in.read());
    EXPECT_EQ('f', in.read());
    // Sent only after 'f' was read, so the buffer is empty and reading 'X' forces a refill while
    // the mark is set.
    p.send("XYZ");
    EXPECT_EQ('X', in.read());
    EXPECT_EQ(3, in.reset());
    EXPECT_EQ('e', in.read());
    EXPECT_EQ('f', in.read());
    EXPECT_EQ('X', in.read());
    EXPECT_EQ('Y', in.read());
}

TEST(InputStream, RefillOfSmallBufferMovesMarkToFront)
{
    // No growth possible beyond the reserve here: capacity 1030, mark(4) at 1028.
    Pipe p;
    InputStream in(p.reader(), 1030);
    std::string first(1030, 'x');
    first[1028] = 'M';
    first[1029] = 'N';
    p.send(first);
    for (int i = 0; i < 1028; i++)
        in.read();
    in.mark(4);
    // mark(4) needs 4 + 1024 = 1028 bytes, which 1030 already covers, so the buffer does not grow.
    // With 'M' and 'N' at its very end, 'O' only fits once they are moved to the front.
    EXPECT_EQ(1030, in.getCapacity());
    EXPECT_EQ('M', in.read());
    EXPECT_EQ('N', in.read());
    p.send("O");
    EXPECT_EQ('O', in.read());
    EXPECT_EQ(3, in.reset());
    EXPECT_EQ('M', in.read());
}

TEST(InputStream, RefillWithExceededMarkDropsIt)
{
    Pipe p;
    InputStream in(p.reader(), 4);
    p.send("abcd");
    in.mark(1); // capacity grows to 1025, holds "abcd"
    for (int i = 0; i < 4; i++)
        in.read();
    p.send("e");
    EXPECT_EQ('e', in.read());
    // Four bytes were read past a mark with limit 1, so the refill for 'e' need not keep them and
    // drops the mark. The reset then returns 0 and not 5.
    EXPECT_FALSE(in.hasMark());
    EXPECT_EQ(0, in.reset());
}

TEST(InputStream, WaitForData)
{
    Pipe p;
    InputStream in(p.reader());
    EXPECT_FALSE(in.waitForData(50)) << "silent peer";
    p.send("ab");
    EXPECT_TRUE(in.waitForData(50)) << "data on the descriptor";
    EXPECT_EQ(2, in.available()) << "taken into the buffer by the wait";
    EXPECT_EQ('a', in.read());
    EXPECT_TRUE(in.waitForData(0)) << "buffered byte waits";
    EXPECT_EQ('b', in.read());
    p.closeWriter();
    // True means that a read will not block, not that a byte is there: the read that follows gives
    // -1.
    EXPECT_TRUE(in.waitForData(50)) << "end of stream makes it readable";
    EXPECT_EQ(-1, in.read());
}

TEST(InputStream, BlockReadHandsOutBufferedBytesFirst)
{
    Pipe p;
    p.send("PyxP\nnoop\n");
    InputStream in(p.reader());
    // The first read fills the buffer with all ten bytes. Five reads take "PyxP" and its newline,
    // and "noop" with its newline stays buffered.
    for (int i = 0; i < 5; i++)
        in.read();
    EXPECT_EQ(5, in.available());
    char buf[64];
    // The block read returns the five buffered bytes instead of waiting to fill all 64. The peer
    // is still open and silent, so waiting for more would block.
    int n = in.read(buf, sizeof buf);
    ASSERT_EQ(5, n);
    EXPECT_EQ("noop\n", std::string(buf, n));
    EXPECT_EQ(0, in.available());
}

TEST(InputStream, RandomMarkResetReadAgreesWithTheBytesSent)
{
    // Random reads, marks and resets over data that arrives in random pieces (so the
    // refills fall everywhere); every byte read must be the one at the expected place.
    for (unsigned seed = 1; seed <= 20; seed++) {
        // The seed fixes the data and the operations, and it is printed with each failure so that
        // a run can be repeated.
        srand(seed);
        std::string data(20000, '\0');
        for (char& c : data)
            c = char(rand() & 0xFF);
        int fds[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        // The thread draws from its own rand_r state, so its timing cannot disturb the rand()
        // sequence of the test. It refers to data, which must therefore live until the join.
        std::thread writer([&data, fd = fds[1], seed] {
            unsigned state = seed;
            size_t done = 0;
            while (done < data.size()) {
                size_t n = 1 + rand_r(&state) % 700;
                if (n > data.size() - done)
                    n = data.size() - done;
                ssize_t w = write(fd, data.data() + done, n);
                if (w <= 0)
                    break;
                // A write may take fewer bytes than asked, so only the number really written
                // counts.
                done += size_t(w);
                if (rand_r(&state) % 4 == 0)
                    usleep(100);
            }
            close(fd);
        });
        // A capacity of 64 to 263 is far below the 20000 bytes, so there are many refills, and
        // marks with limits up to 299 make the buffer grow.
        InputStream in(fds[0], 64 + rand() % 200);
        // The expected state of the stream: the next position, the marked position (-1 for none)
        // and the limit of the mark.
        int pos = 0, markPos = -1, markLimit = 0;
        bool failed = false;
        while (pos < int(data.size()) && !failed) {
            int op = rand() % 10;
            if (op == 0) {
                markLimit = rand() % 300;
                in.mark(markLimit);
                markPos = pos;
            } else if (op == 1) {
                int r = in.reset();
                if (markPos < 0) {
                    EXPECT_EQ(0, r) << "seed " << seed;
                } else if (pos - markPos <= markLimit) {
                    EXPECT_EQ(pos - markPos, r)
                        << "seed " << seed << ": a mark within its limit is kept";
                    // markPos is kept, since a mark survives a successful reset and a later one
                    // must return to it again.
                    pos = markPos;
                } else {
                    // Past the limit both answers are right: 0 if a refill has already dropped the
                    // mark, the distance if not. Either way the position stays and the mark is
                    // gone.
                    EXPECT_TRUE(r == 0 || r == pos - markPos) << "seed " << seed;
                    markPos = -1;
                }
            } else {
                int c = in.read();
                // A wrong byte ends the loop, because one slip would make every later comparison
                // fail too.
                failed = c != (unsigned char)data[pos];
                EXPECT_EQ((unsigned char)data[pos], c) << "seed " << seed << " at " << pos;
                pos++;
            }
        }
        EXPECT_EQ(-1, in.read()) << "seed " << seed;
        writer.join();
        close(fds[0]);
    }
}

} // namespace
