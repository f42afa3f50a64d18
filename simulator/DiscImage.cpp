// The data blocks of a virtual disc: one sparse file with every block at its address.
#include "DiscImage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "SimError.h"

// Keeps a disc's blocks in one file, with block n at byte n × 2048, and gives zeros for blocks the
// file does not hold. The constructor opens the descriptor that reading, writing and truncating
// share, and the destructor closes it. Each transfer passes its own offset, so no call depends on
// where an earlier one stopped. exportTo builds on read and skips zero blocks to keep the copy
// sparse.
DiscImage::DiscImage(const std::string& path, bool writable) : path_(path), fd_(-1)
{
    fd_ = writable ? open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)
                   : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A disc without a file still opens for reading: pread on /dev/null returns 0 at once, so
    // read() hands out zeros only.
    if (fd_ < 0 && !writable && errno == ENOENT)
        fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw new SimError("cannot open " + path + ": " + std::strerror(errno), 255);
}

DiscImage::~DiscImage()
{
    if (fd_ >= 0)
        close(fd_);
}

void DiscImage::read(long lba, long count, char* buffer) const
{
    size_t want = static_cast<size_t>(count * kBlockSize);
    size_t done = 0;
    off_t offset = static_cast<off_t>(lba) * kBlockSize;
    while (done < want) {
        ssize_t n = pread(fd_, buffer + done, want - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // Whatever the loop did not fetch, such as blocks past the end of the file, is zeroed, so the
    // caller's buffer is always filled.
    if (done < want)
        std::memset(buffer + done, 0, want - done);
}

void DiscImage::write(long lba, long count, const char* buffer)
{
    size_t want = static_cast<size_t>(count * kBlockSize);
    size_t done = 0;
    off_t offset = static_cast<off_t>(lba) * kBlockSize;
    while (done < want) {
        ssize_t n = pwrite(fd_, buffer + done, want - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw new SimError("cannot write " + path_ + ": " + std::strerror(errno), 255);
        done += static_cast<size_t>(n);
    }
}

void DiscImage::truncate(long blocks)
{
    if (ftruncate(fd_, static_cast<off_t>(blocks) * kBlockSize) != 0)
        throw new SimError("cannot truncate " + path_ + ": " + std::strerror(errno), 255);
}

void DiscImage::exportTo(const std::string& path, long blocks) const
{
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        throw new SimError("cannot create " + path + ": " + std::strerror(errno), 1);
    const long chunk = 256;
    std::vector<char> buffer(static_cast<size_t>(chunk * kBlockSize));
    std::vector<char> zeros(static_cast<size_t>(kBlockSize), 0);
    bool ok = true;
    for (long lba = 0; lba < blocks && ok; lba += chunk) {
        // The last chunk may be short: 600 blocks go as 256, 256 and 88.
        long count = blocks - lba < chunk ? blocks - lba : chunk;
        read(lba, count, buffer.data());
        for (long i = 0; i < count && ok; i++) {
            const char* block = buffer.data() + i * kBlockSize;
            if (std::memcmp(block, zeros.data(), static_cast<size_t>(kBlockSize)) == 0)
                continue;
            ok = pwrite(out, block, static_cast<size_t>(kBlockSize),
                     static_cast<off_t>(lba + i) * kBlockSize) == kBlockSize;
        }
    }
    // Skipped zero blocks at the end would leave the file short, so its length is set explicitly.
    ok = ok && ftruncate(out, static_cast<off_t>(blocks) * kBlockSize) == 0;
    // close() stands first so that the descriptor is released even when ok is already false.
    ok = close(out) == 0 && ok;
    if (!ok)
        throw new SimError("cannot write " + path, 1);
}
