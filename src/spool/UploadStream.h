// The announced bytes of one upload command, read from a ByteSource.
//
// An upload command tells how many bytes follow its line. Whatever happens to the
// upload, exactly that many bytes must be taken from the connection, or the rest
// would be read as commands: the handler calls drain() on every failure.
#pragma once

#include "spool/ByteSource.h"

#include <cstdint>

class UploadStream {
public:
    // announced: the byte count of the command line (negative counts as 0).
    UploadStream(ByteSource& source, int64_t announced);

    int64_t remaining() const { return remaining_; }
    // True once the source ended before all announced bytes came.
    bool ended() const { return ended_; }

    // Looks at the first min(n, remaining, PeekBytes) bytes without taking them: the
    // next reads return them again. The count (short only at the end of the input).
    int peek(char* out, int n);
    static constexpr int PeekBytes = 16;

    // Reads min(n, remaining) bytes, waiting until that many came or the input ended:
    // the count read (short only at the end of the input).
    int readFully(char* out, int n);
    // Reads and drops what remains of the announced bytes (until the input ends);
    // returns the count dropped.
    int64_t drain();

private:
    ByteSource& source_;
    int64_t remaining_; // announced bytes not yet handed out (the peeked included)
    bool ended_;
    char peek_[PeekBytes];
    int peeked_;
};
