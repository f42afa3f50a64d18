// A BlockSource on an image file or a block device.
#include "isoread/FileBlockSource.h"

#include "isoread/IsoError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Serves 2048-byte sectors from an open descriptor with pread. Both constructors end in adopt,
// which takes the size from the file length or the drive's capacity, and closes the descriptor on
// failure because no destructor runs after a constructor throws. readSectors checks the request
// against that size, shifts it by firstSector_ and zero-fills a short last sector. An unknown size
// stays UINT64_MAX, and then the end shows only when a read fails or comes up short.
std::string reason(int error)
{
    return std::strerror(error);
}

} // namespace

FileBlockSource::FileBlockSource(const std::string& path, uint64_t firstSector)
    : path_(path), fd_(-1), firstSector_(firstSector), byteSize_(UINT64_MAX), blockDevice_(false)
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw new IsoError("cannot open " + path + ": " + reason(errno));
    adopt();
}

FileBlockSource::FileBlockSource(int fd, const std::string& path, uint64_t firstSector)
    : path_(path), fd_(fd), firstSector_(firstSector), byteSize_(UINT64_MAX), blockDevice_(false)
{
    if (fd_ < 0)
        throw new IsoError("cannot open " + path + ": no descriptor");
    adopt();
}

void FileBlockSource::adopt()
{
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        // Saved first, because close may overwrite errno.
        int error = errno;
        ::close(fd_);
        throw new IsoError("cannot open " + path_ + ": " + reason(error));
    }
    if (S_ISREG(st.st_mode)) {
        byteSize_ = static_cast<uint64_t>(st.st_size);
    } else if (S_ISBLK(st.st_mode)) {
        blockDevice_ = true;
        uint64_t size = 0;
        // A drive reports its capacity; 0 (or a failing ioctl) means we do not know it.
        if (::ioctl(fd_, BLKGETSIZE64, &size) == 0 && size > 0)
            byteSize_ = size;
    } else {
        ::close(fd_);
        throw new IsoError("cannot open " + path_ + ": neither an image file nor a block device");
    }
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileBlockSource::~FileBlockSource()
{
    if (fd_ >= 0)
        ::close(fd_);
}

uint64_t FileBlockSource::endSector() const
{
    if (byteSize_ == UINT64_MAX)
        return UNKNOWN_END;
    // Rounds up so that a partial tail counts: 5000 bytes starting at sector 100 fill sectors 100
    // to 102, and the result is 103.
    return firstSector_ + (byteSize_ + SECTOR_SIZE - 1) / SECTOR_SIZE;
}

void FileBlockSource::readSectors(uint64_t sector, uint32_t count, uint8_t* buffer)
{
    // The count is compared with the sectors left, not sector + count with the end, as that sum
    // could wrap; testing sector >= endSector() first keeps the subtraction from going below zero.
    if (sector < firstSector_ ||
        (endSector() != UNKNOWN_END && (sector >= endSector() || count > endSector() - sector)))
        throw new IsoError("cannot read sector " + std::to_string(sector) + " of " + path_ +
            ": outside the medium (sectors " + std::to_string(firstSector_) + " to " +
            (endSector() == UNKNOWN_END ? std::string("?") : std::to_string(endSector())) + ")");
    uint64_t offset = (sector - firstSector_) * SECTOR_SIZE;
    size_t wanted = static_cast<size_t>(count) * SECTOR_SIZE;
    size_t done = 0;
    while (done < wanted) {
        ssize_t n = ::pread(fd_, buffer + done, wanted - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw new IsoError("cannot read sector " + std::to_string(sector + done / SECTOR_SIZE) +
                " of " + path_ + ": " + reason(errno));
        }
        if (n == 0)
            break;
        // pread may deliver less than asked, so the loop goes on from the byte reached.
        done += static_cast<size_t>(n);
    }
    if (done < wanted) {
        // Only the last, partial sector of a file may come short; it reads as zero-padded.
        uint64_t end = offset + done;
        // Reading all 3 sectors of a 5000-byte file wants 6144 bytes and gets 5000; the missing
        // 1144 are less than a sector, so they are zeroed.
        bool partialTail =
            byteSize_ != UINT64_MAX && end == byteSize_ && wanted - done < SECTOR_SIZE;
        if (!partialTail)
            throw new IsoError("cannot read sector " + std::to_string(sector + done / SECTOR_SIZE) +
                " of " + path_ + ": end of medium");
        std::memset(buffer + done, 0, wanted - done);
    }
}
