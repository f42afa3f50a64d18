// Reading exactly the announced bytes of an upload, and dropping the rest on failure.
#include "spool/UploadStream.h"

namespace {
const int DrainChunkBytes = 16384;
}

UploadStream::UploadStream(ByteSource& source, int64_t announced)
    : source_(source), remaining_(announced > 0 ? announced : 0), ended_(false)
{
}

int UploadStream::readFully(char* out, int n)
{
    if (n > remaining_)
        n = static_cast<int>(remaining_);
    int got = 0;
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
    while (remaining_ > 0 && !ended_) {
        int want = remaining_ < DrainChunkBytes ? static_cast<int>(remaining_) : DrainChunkBytes;
        int got = readFully(chunk, want);
        dropped += got;
    }
    return dropped;
}
