// Small system helpers: directory creation, waiting for and discarding input, thread ids.
#include "foundation/SystemHelpers.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
const int SkipChunkBytes = 16384;
}

void makeDirectories(const char* path) {
    if (!path) {
        return;
    }
    size_t n = std::strlen(path);
    char* prefix = new char[n + 1];
    std::memcpy(prefix, path, n + 1);
    for (size_t i = 1; i < n; i++) {
        if (prefix[i] == '/') {
            prefix[i] = '\0';
            mkdir(prefix, 0700);
            prefix[i] = '/';
        }
    }
    delete[] prefix;
}

int waitForInput(FILE* stream, int seconds) {
    if (!stream) {
        return -1;
    }
    int fd = fileno(stream);
    if (fd < 0) {
        return -1;
    }
    // poll rather than select: the same wait on one descriptor, without the limit of
    // an fd_set on descriptor numbers.
    struct pollfd p;
    p.fd = fd;
    p.events = POLLIN;
    int r;
    do {
        p.revents = 0;
        r = poll(&p, 1, seconds < 0 ? 0 : seconds * 1000);
    } while (r < 0 && errno == EINTR);
    if (r > 0 && (p.revents & POLLNVAL)) {
        return -1;
    }
    return r;
}

int64_t skipInput(FILE* stream, int64_t n) {
    if (!stream || n <= 0) {
        return 0;
    }
    char* chunk = new char[SkipChunkBytes];
    int64_t skipped = 0;
    while (skipped < n) {
        int64_t left = n - skipped;
        size_t want = left < SkipChunkBytes ? static_cast<size_t>(left) : SkipChunkBytes;
        size_t got = fread(chunk, 1, want, stream);
        skipped += static_cast<int64_t>(got);
        if (got < want) {
            break;
        }
    }
    delete[] chunk;
    return skipped;
}

int currentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }
