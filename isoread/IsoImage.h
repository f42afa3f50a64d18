// An ISO 9660 file system (one session) on a BlockSource: its descriptors, directories and files.
#pragma once

#include "isoread/BlockSource.h"
#include "isoread/IsoEntry.h"
#include "isoread/IsoVolume.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Reads the session whose volume descriptor set starts at sessionStart + 16. The
// source is borrowed and must outlive the image. Every operation throws IsoError*
// on damage (unreadable or truncated sectors, records that overrun their directory,
// extents beyond the end of the source or absurdly large, continuation loops,
// directory loops in walk); none aborts or loops for ever.
class IsoImage {
public:
    // Which names entries carry: Rock Ridge when the first record of the primary
    // root directory starts its System Use with a SUSP "SP" entry (as mkisofs "-r"
    // writes it), else Joliet when a Joliet descriptor exists, else plain ISO 9660.
    enum class NameScheme { RockRidge, Joliet, Plain };

    // Throws IsoError* when no primary volume descriptor is found in the descriptor
    // set (scanned up to its terminator, at most 64 sectors) or when the first sector
    // of its root directory cannot be read.
    IsoImage(BlockSource& source, uint64_t sessionStart = 0);

    const IsoVolume& primary() const { return primary_; }
    // The Joliet descriptor, or nullptr when the session has none.
    const IsoVolume* joliet() const { return joliet_.get(); }
    NameScheme nameScheme() const { return scheme_; }
    // Chooses the tree and names used from now on (Joliet only when joliet() is set;
    // RockRidge reads the primary tree and uses NM names where present). Throws
    // IsoError* when the scheme is not available.
    void setNameScheme(NameScheme scheme);
    uint64_t sessionStart() const { return sessionStart_; }

    // The root directory of the chosen tree.
    const IsoEntry& root() const;
    // The entries of a directory in recorded order, without "." and ".."; the
    // sections of a multi-extent file are joined into one entry; Rock Ridge
    // relocated directories (RE) are left out.
    std::vector<IsoEntry> list(const IsoEntry& directory);
    // Looks up a "/"-separated path below the root ("" or "/" is the root), names
    // compared exactly. Returns false when some component is missing.
    bool find(const std::string& path, IsoEntry& entry);
    // Reads up to `length` bytes of a file from byte `offset`; returns the number read
    // (less than length only at the end of the file, 0 at or past it).
    size_t read(const IsoEntry& file, uint64_t offset, uint8_t* buffer, size_t length);
    // Visits every entry below the root depth first; the path is relative to the root
    // ("dir/file"). Throws IsoError* on a directory loop or a depth above 256.
    void walk(const std::function<void(const std::string& path, const IsoEntry& entry)>& visit);

    // The start of the last session of a multi-session disc image: starting at the
    // session at sector `firstSession`, follows each session's end (from its volume
    // space size) to a volume descriptor set within 20000 sectors further on. Meant for image files; for a drive
    // ask the drive (CDROMMULTISESSION). Throws IsoError* when there is no volume at
    // firstSession.
    static uint64_t lastSessionStart(BlockSource& source, uint64_t firstSession = 0);

private:
    BlockSource& source_;
    uint64_t sessionStart_;
    // Filled while primary_ is read, so declared (and constructed) before it.
    std::unique_ptr<IsoVolume> joliet_;
    IsoVolume primary_;
    NameScheme scheme_;
    // Bytes of each System Use field to skip before SUSP entries (SP len_skp).
    uint32_t suspSkip_ = 0;
    bool rockRidge_ = false;
};
