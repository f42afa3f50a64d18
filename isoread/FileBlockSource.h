// A BlockSource on an image file or a block device, read with pread.
#pragma once

#include "isoread/BlockSource.h"

#include <string>

// Owns the open descriptor. Not safe for concurrent use from several threads.
class FileBlockSource : public BlockSource {
public:
    // Opens `path` read-only; byte 0 of the file is absolute sector `firstSector`.
    // Throws IsoError* ("cannot open <path>: <reason>") when it cannot be opened or
    // is neither a regular file nor a block device.
    explicit FileBlockSource(const std::string& path, uint64_t firstSector = 0);
    // Takes over an open descriptor (closed by the destructor, also when this throws);
    // `path` names it in messages. Throws IsoError* like the constructor above.
    FileBlockSource(int fd, const std::string& path, uint64_t firstSector = 0);
    ~FileBlockSource() override;
    FileBlockSource(const FileBlockSource&) = delete;
    FileBlockSource& operator=(const FileBlockSource&) = delete;

    void readSectors(uint64_t sector, uint32_t count, uint8_t* buffer) override;
    uint64_t firstSector() const override { return firstSector_; }
    uint64_t endSector() const override;
    uint64_t byteSize() const override { return byteSize_; }
    const char* name() const override { return path_.c_str(); }

    // True when the path is a block device (a drive): the caller may use ioctls on fd().
    bool isBlockDevice() const { return blockDevice_; }
    // The open descriptor; stays owned by this object.
    int fd() const { return fd_; }

private:
    void adopt();

    std::string path_;
    int fd_;
    uint64_t firstSector_;
    uint64_t byteSize_;
    bool blockDevice_;
};
