// Random numbers for generated passwords and salts, from the kernel's generator.
#include "config/RandomSource.h"

#include "foundation/Exception.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// Serves random numbers from the kernel. Single numbers and whole buffers take the same path,
// which tries getrandom first and falls back to /dev/urandom. An atomic pointer, null at the
// start, can put another source in place of the built-in one.
std::atomic<RandomSource*> installed{nullptr};

bool readUrandom(unsigned char* out, int n)
{
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int done = 0;
    while (done < n) {
        ssize_t got = read(fd, out + done, n - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<int>(got);
    }
    close(fd);
    return done == n;
}

} // namespace

void RandomSource::systemBytes(void* out, int n)
{
    unsigned char* bytes = static_cast<unsigned char*>(out);
    int done = 0;
    while (done < n) {
        // May deliver fewer bytes than asked, hence the loop.
        ssize_t got = getrandom(bytes + done, n - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<int>(got);
    }
    // Only the rest is read from the device: with 10 of 16 bytes done, readUrandom fills the last
    // 6.
    if (done < n && !readUrandom(bytes + done, n - done))
        throw new Exception("Cannot read random numbers");
}

uint32_t RandomSource::next()
{
    uint32_t value;
    systemBytes(&value, sizeof value);
    return value;
}

RandomSource& RandomSource::current()
{
    static RandomSource systemSource;
    // Loaded once, so the null check and the use see the same pointer.
    RandomSource* source = installed.load();
    return source ? *source : systemSource;
}

void RandomSource::install(RandomSource* source)
{
    installed.store(source);
}
