// Small system helpers: directories, waiting for and discarding input, thread ids, files.
#include "foundation/SystemHelpers.h"

#include "foundation/MonotonicClock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
const int SkipChunkBytes = 16384;
}

// Cuts a private copy of the path at each slash in turn, so parents are made before children:
// "/var/log/x" makes "/var", then "/var/log".
void makeDirectories(const char* path)
{
    if (!path) {
        return;
    }
    size_t n = std::strlen(path);
    char* prefix = new char[n + 1];
    std::memcpy(prefix, path, n + 1);
    // Starting at 1 keeps a leading slash from yielding an empty name.
    for (size_t i = 1; i < n; i++) {
        if (prefix[i] == '/') {
            prefix[i] = '\0';
            mkdir(prefix, 0700);
            prefix[i] = '/';
        }
    }
    delete[] prefix;
}

int waitForInput(FILE* stream, int seconds)
{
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
    int64_t limitMs = seconds < 0 ? 0 : static_cast<int64_t>(seconds) * 1000;
    int r = pollResumed(&p, limitMs);
    // poll counts a closed descriptor as an event and returns 1 with POLLNVAL set; without this
    // test it would pass for ready input.
    if (r > 0 && (p.revents & POLLNVAL)) {
        return -1;
    }
    return r;
}

int64_t skipInput(FILE* stream, int64_t n)
{
    if (!stream || n <= 0) {
        return 0;
    }
    char* chunk = new char[SkipChunkBytes];
    int64_t skipped = 0;
    while (skipped < n) {
        int64_t left = n - skipped;
        // For n = 40000 the calls ask for 16384, 16384 and 7232 bytes, so the stream never moves
        // past n.
        size_t want = left < SkipChunkBytes ? static_cast<size_t>(left) : SkipChunkBytes;
        size_t got = fread(chunk, 1, want, stream);
        skipped += static_cast<int64_t>(got);
        // fread comes back short only at end of file or on an error, so another round would gain
        // nothing.
        if (got < want) {
            break;
        }
    }
    delete[] chunk;
    return skipped;
}

namespace {

// Every log line and reply asks for the thread id: the system is asked once per
// thread. A forked child is a new thread of the same stack: it asks again.
thread_local int cachedThreadId = 0;

void forgetThreadId()
{
    cachedThreadId = 0;
}

} // namespace

int currentThreadId()
{
    if (cachedThreadId == 0) {
        // The static initialiser runs once per process, so the handler is registered a single
        // time. It runs in the forked child, whose copied cache would still hold the parent's id.
        static const int registered = pthread_atfork(nullptr, nullptr, forgetThreadId);
        (void)registered;
        cachedThreadId = static_cast<int>(syscall(SYS_gettid));
    }
    return cachedThreadId;
}

int pollResumed(struct pollfd* p, int64_t limitMillis)
{
    int64_t start = monotonicMillis();
    int64_t leftMs = limitMillis;
    for (;;) {
        p->revents = 0;
        int r = poll(p, 1, static_cast<int>(leftMs));
        if (r >= 0 || errno != EINTR)
            return r;
        int64_t spentMs = monotonicMillis() - start;
        // With a limit of 5000 and a signal after 1200 ms, 3800 remain. Once the limit is spent, a
        // zero wait still checks the descriptor one last time.
        leftMs = spentMs >= limitMillis ? 0 : limitMillis - spentMs;
    }
}

int writeNoSigpipe(int fd, const char* bytes, int count)
{
    // SIGPIPE is blocked for the write; one that the write raised is taken back before
    // the mask is restored, unless one was already pending for another reason.
    sigset_t pipeSet, oldMask, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    // Asked before the write, since afterwards an older SIGPIPE could not be told from a new one.
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
    ssize_t n;
    do
        n = ::write(fd, bytes, count);
    while (n < 0 && errno == EINTR);
    // Saved because sigtimedwait below can overwrite the errno the caller needs.
    int error = errno;
    if (n < 0 && error == EPIPE && !wasPending) {
        struct timespec zero = {0, 0};
        // The zero time-out makes this a check that does not wait. Left pending, the signal would
        // be delivered once the old mask unblocks it.
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    errno = error;
    return n >= 0 ? static_cast<int>(n) : -1;
}

size_t writeAll(int fd, const char* bytes, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, bytes + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // A write that returns 0 leaves errno alone, so a reason is set here.
            if (w == 0)
                errno = ENOSPC;
            break;
        }
        done += static_cast<size_t>(w);
    }
    return done;
}

bool readAll(int fd, std::string& text)
{
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(chunk, static_cast<size_t>(n));
    }
}

bool readWholeFile(const char* path, std::string& text)
{
    text.clear();
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = readAll(fd, text);
    close(fd);
    return ok;
}

ReplaceStep replaceThroughNewFile(
    int fd, const char* newPath, const char* path, const std::string& text, bool sync)
{
    ReplaceStep failed = ReplaceStep::Done;
    if (writeAll(fd, text.data(), text.size()) != text.size())
        failed = ReplaceStep::Write;
    else if (sync && fsync(fd) != 0)
        failed = ReplaceStep::Flush;
    // Taken before close, which may change errno; it matters only if a step has failed already.
    int error = errno;
    // close stands first in the condition so that it runs even after a failed write, while the
    // earlier failure remains the one reported.
    if (close(fd) != 0 && failed == ReplaceStep::Done) {
        failed = ReplaceStep::Close;
        error = errno;
    }
    // Renaming only after every earlier step succeeded leaves the old content of path in place on
    // a failure.
    if (failed == ReplaceStep::Done && rename(newPath, path) != 0) {
        failed = ReplaceStep::Rename;
        error = errno;
    }
    if (failed != ReplaceStep::Done) {
        unlink(newPath);
        errno = error;
    }
    return failed;
}
