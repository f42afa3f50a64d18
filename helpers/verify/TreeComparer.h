// Compares a directory tree with the ISO 9660 file system of a medium, file by file.
#pragma once

#include "helpers/verify/VerifyMonitor.h"
#include "helpers/verify/VerifyReporter.h"
#include "isoread/IsoImage.h"

#include <string>
#include <sys/types.h>
#include <vector>

// Every file and directory of the tree must be on the medium with the same content;
// entries only on the medium are fine (default files, earlier sessions). Symbolic
// links in the tree are followed, as mkisofs "-follow-links" does. Names are matched
// as the image's name scheme gives them: Rock Ridge exactly, Joliet exactly (or the
// first 64 characters, where mkisofs cut the name), plain ISO 9660 names folded to
// upper case with characters outside the d-characters as "_". Files are read in the
// order of their place on the medium, in chunks of a fixed size (memory stays flat).
class TreeComparer {
public:
    // 128 KiB: both buffers stay in the processor cache, which beats larger reads.
    static constexpr size_t CHUNK = 1u << 17;
    // Joliet names longer than this are cut by mkisofs.
    static constexpr size_t JOLIET_MAX_CHARS = 64;

    TreeComparer(IsoImage& image, VerifyReporter& reporter, VerifyMonitor& monitor);

    // Reports each difference through the reporter ("error:" lines); returns false
    // when the compare stopped early (cancel or too many differences). Throws
    // IsoError* when the medium's file system cannot be read at all.
    bool compare(const std::string& treeRoot);

    // The key a name is looked up by under `scheme` (exposed for tests).
    static std::string matchKey(const std::string& name, IsoImage::NameScheme scheme);

    uint64_t filesCompared() const { return filesCompared_; }

private:
    struct Pair {
        std::string localPath;
        std::string relativePath;
        IsoEntry entry;
        uint64_t size;
    };
    void collect(const std::string& localDir, const std::string& relative,
        const IsoEntry& directory, std::vector<std::pair<dev_t, ino_t>>& ancestors);
    bool comparePair(const Pair& pair, std::vector<uint8_t>& local, std::vector<uint8_t>& medium);
    bool stopping() const;

    IsoImage& image_;
    VerifyReporter& reporter_;
    VerifyMonitor& monitor_;
    std::vector<Pair> pairs_;
    uint64_t filesCompared_ = 0;
};
