// Small system helpers: directory creation, waiting for and discarding input, thread ids.
#include "foundation/SystemHelpers.h"

#include <cerrno>
#include <cstring>
#include <ctime>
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
    // An interrupted wait resumes with the time that is left.
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int64_t limitMs = seconds < 0 ? 0 : static_cast<int64_t>(seconds) * 1000;
    int64_t leftMs = limitMs;
    int r;
    for (;;) {
        p.revents = 0;
        r = poll(&p, 1, static_cast<int>(leftMs));
        if (r >= 0 || errno != EINTR) {
            break;
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t spentMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        leftMs = spentMs >= limitMs ? 0 : limitMs - spentMs;
    }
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
