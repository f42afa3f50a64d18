// The fields of a primary or supplementary (Joliet) volume descriptor the reader uses.
#pragma once

#include "isoread/IsoEntry.h"

#include <cstdint>
#include <string>

class IsoVolume {
public:
    // Parses one 2048-byte volume descriptor of type 1 (primary) or 2 (supplementary),
    // read at absolute sector `sector`. Texts have their trailing blanks removed
    // (Joliet texts are turned from UCS-2 into UTF-8). Throws IsoError* when the
    // sector is not such a descriptor ("CD001" missing, wrong type, a logical block
    // size other than 2048, a root directory record that does not fit).
    IsoVolume(const uint8_t* descriptor, uint64_t sector);

    bool isJoliet() const { return joliet_; }
    const std::string& systemId() const { return systemId_; }
    const std::string& volumeId() const { return volumeId_; }
    const std::string& publisherId() const { return publisherId_; }
    // The data preparer identifier (mkisofs "-p").
    const std::string& preparerId() const { return preparerId_; }
    const std::string& applicationId() const { return applicationId_; }
    // Volume space size in 2048-byte sectors. In a later session of a multi-session
    // disc genisoimage writes the session's own size; other mkisofs versions write
    // the end of the session counted from sector 0 of the disc.
    uint64_t volumeSpaceSize() const { return volumeSpaceSize_; }
    // The root directory record (name "").
    const IsoEntry& root() const { return root_; }
    // The absolute sector the descriptor was read from.
    uint64_t sector() const { return sector_; }

private:
    bool joliet_ = false;
    std::string systemId_, volumeId_, publisherId_, preparerId_, applicationId_;
    uint64_t volumeSpaceSize_ = 0;
    IsoEntry root_;
    uint64_t sector_ = 0;
};
