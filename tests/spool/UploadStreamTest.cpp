// Tests of reading exactly the announced bytes of an upload.
#include "spool/UploadStream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Hands out its text in pieces of at most `piece` bytes, like a socket.
class ChunkSource : public ByteSource {
public:
    ChunkSource(std::string text, int piece) : text_(std::move(text)), piece_(piece) { }
    int read(char* out, int n) override
    {
        // At the end of the text this is 0, which the stream must take as the end of input. With
        // pieces of 3, a 14-byte text comes out as 3, 3, 3, 3 and 2.
        int k = std::min<int>({n, piece_, static_cast<int>(text_.size() - pos_)});
        text_.copy(out, k, pos_);
        pos_ += k;
        return k;
    }
    // Public so that a test can check how many bytes the stream took from the source.
    size_t pos_ = 0;

private:
    std::string text_;
    int piece_;
};

} // namespace

TEST(UploadStreamTest, ReadsFullyAcrossShortPiecesAndStopsAtTheAnnouncedCount)
{
    // Only 10 of the 14 bytes are announced, so "NEXT" plays the part of whatever follows the
    // upload and must stay unread.
    ChunkSource source("abcdefghijNEXT", 3);
    UploadStream in(source, 10);
    char buf[16] = {0};
    EXPECT_EQ(8, in.readFully(buf, 8));
    EXPECT_EQ("abcdefgh", std::string(buf, 8));
    // 8 of the 10 announced bytes are gone, so this read comes back short with 2. That is not an
    // end of input, hence ended() stays false.
    EXPECT_EQ(2, in.readFully(buf, 8));
    EXPECT_EQ(0, in.remaining());
    EXPECT_FALSE(in.ended());
    EXPECT_EQ(10u, source.pos_);
}

TEST(UploadStreamTest, DrainDropsTheRestAndNotMore)
{
    ChunkSource source(std::string(40000, 'x') + "quit\n", 1000);
    UploadStream in(source, 40000);
    char buf[10];
    in.readFully(buf, 10);
    EXPECT_EQ(39990, in.drain());
    EXPECT_EQ(40000u, source.pos_);
}

TEST(UploadStreamTest, EndOfInputBeforeTheAnnouncedCount)
{
    ChunkSource source("short", 2);
    UploadStream in(source, 100);
    char buf[100];
    EXPECT_EQ(5, in.readFully(buf, 100));
    EXPECT_TRUE(in.ended());
    EXPECT_EQ(95, in.remaining());
    // Once the source has run dry, drain() returns 0 although 95 announced bytes are still
    // outstanding.
    EXPECT_EQ(0, in.drain());
    ChunkSource none("", 1);
    UploadStream negative(none, -5);
    EXPECT_EQ(0, negative.remaining());
}

TEST(UploadStreamTest, PeekedBytesAreReadAgain)
{
    ChunkSource source("RIFFdataNEXT", 3);
    UploadStream in(source, 8);
    char head[16] = {0};
    EXPECT_EQ(4, in.peek(head, 4));
    EXPECT_EQ("RIFF", std::string(head, 4));
    EXPECT_EQ(8, in.remaining());
    char buf[16] = {0};
    EXPECT_EQ(8, in.readFully(buf, 16));
    EXPECT_EQ("RIFFdata", std::string(buf, 8));
    EXPECT_EQ(8u, source.pos_);
    ChunkSource again("abcdefgh", 2);
    UploadStream drained(again, 8);
    drained.peek(head, 3);
    // The 3 peeked bytes have already left the source but still count as unread, so the result is
    // 8 and not 5.
    EXPECT_EQ(8, drained.drain());
}
