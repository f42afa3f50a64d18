// Reading exactly the announced bytes of an upload, and dropping the rest on failure.
#include "spool/UploadStream.h"

namespace {
// Hands out the announced bytes of a source and counts them down in remaining_, so that no read
// goes past the announcement. Bytes fetched by peek wait in peek_ and still count as remaining.
// readFully serves those first, and drain discards through readFully.
const int DrainChunkBytes = 16384;
}

UploadStream::UploadStream(ByteSource& source, int64_t announced)
    : source_(source), remaining_(announced > 0 ? announced : 0), ended_(false), peeked_(0)
{
}

int UploadStream::peek(char* out, int n)
{
    if (n > PeekBytes)
        n = PeekBytes;
    if (n > remaining_)
        n = static_cast<int>(remaining_);
    while (peeked_ < n && !ended_) {
        int r = source_.read(peek_ + peeked_, n - peeked_);
        if (r <= 0) {
            ended_ = true;
            break;
        }
        peeked_ += r;
    }
    int k = peeked_ < n ? peeked_ : n;
    for (int i = 0; i < k; i++)
        out[i] = peek_[i];
    return k;
}

int UploadStream::readFully(char* out, int n)
{
    if (n > remaining_)
        n = static_cast<int>(remaining_);
    int got = 0;
    if (peeked_ > 0 && n > 0) {
        int k = peeked_ < n ? peeked_ : n;
        for (int i = 0; i < k; i++)
            out[i] = peek_[i];
        // Moves the peeked bytes not yet taken to the front: with 16 peeked and 10 read, 6 stay
        // for the next call.
        for (int i = k; i < peeked_; i++)
            peek_[i - k] = peek_[i];
        peeked_ -= k;
        got = k;
    }
    while (got < n && !ended_) {
        int r = source_.read(out + got, n - got);
        if (r <= 0) {
            ended_ = true;
            break;
        }
        got += r;
    }
    remaining_ -= got;
    return got;
}

int64_t UploadStream::drain()
{
    char chunk[DrainChunkBytes];
    int64_t dropped = 0;
    // Peeked bytes can outlast the source, so ended_ alone must not stop the loop.
    while (remaining_ > 0 && (!ended_ || peeked_ > 0)) {
        int want = remaining_ < DrainChunkBytes ? static_cast<int>(remaining_) : DrainChunkBytes;
        int got = readFully(chunk, want);
        dropped += got;
        if (got == 0)
            break;
    }
    return dropped;
}
