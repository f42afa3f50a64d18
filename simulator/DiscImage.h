// The data blocks of a virtual disc: one sparse file with every 2048-byte block at its address.
#pragma once

#include <string>

class DiscImage {
public:
    static const long kBlockSize = 2048;

    // Opens (and with `writable` creates) the image at `path`; throws SimError* on failure.
    DiscImage(const std::string& path, bool writable);
    ~DiscImage();
    DiscImage(const DiscImage&) = delete;
    DiscImage& operator=(const DiscImage&) = delete;

    // Reads `count` blocks from `lba` into `buffer`; blocks never written read as zeros.
    void read(long lba, long count, char* buffer) const;
    // Writes `count` blocks at `lba`; throws SimError* on failure.
    void write(long lba, long count, const char* buffer);
    // Drops every block from `blocks` on.
    void truncate(long blocks);
    // Copies blocks [0, blocks) into a new sparse file at `path` (holes where the disc holds
    // zeros), `blocks` × 2048 bytes long; throws SimError* on failure.
    void exportTo(const std::string& path, long blocks) const;
    // The descriptor, for a child that reads the disc (mkisofs -M /dev/fd/3).
    int fd() const { return fd_; }

private:
    std::string path_;
    int fd_;
};
