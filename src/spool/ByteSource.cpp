// Byte sources of uploads: the C stream form.
#include "spool/ByteSource.h"

#include <cstdio>

int FileByteSource::read(char* out, int n)
{
    if (n <= 0)
        return 0;
    size_t got = fread(out, 1, static_cast<size_t>(n), static_cast<FILE*>(stream_));
    if (got == 0)
        return ferror(static_cast<FILE*>(stream_)) ? -1 : 0;
    return static_cast<int>(got);
}
