// The few facts of an ISO 9660 primary volume descriptor that drives need: the size of the
// file system (for "-isosize" and for growing a session) and the preparer text.
#pragma once

#include <string>

class DiscImage;

class VolumeHeader {
public:
    // Reads the descriptors from block `sessionStart` + 16 on. `found()` is false when no
    // primary volume descriptor is there.
    VolumeHeader(const DiscImage& disc, long sessionStart);
    // Parses one 2048-byte descriptor block.
    explicit VolumeHeader(const char* block);

    bool found() const { return found_; }
    // Volume space size in blocks (mkisofs records the size of a "-C a,b" session alone).
    long volumeBlocks() const { return volumeBlocks_; }
    // The data preparer identifier with its trailing blanks removed.
    const std::string& preparer() const { return preparer_; }
    const std::string& volumeId() const { return volumeId_; }

private:
    void parse(const char* block);
    bool found_ = false;
    long volumeBlocks_ = 0;
    std::string preparer_;
    std::string volumeId_;
};
