// Turns ISO 9660 directory records (with Rock Ridge and Joliet names) into IsoEntry values.
#pragma once

#include "isoread/BlockSource.h"
#include "isoread/IsoEntry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Internal to isoread; IsoImage owns one per tree. Throws IsoError* on damage.
class IsoDirectoryParser {
public:
    // Largest directory the reader accepts; bigger sizes are taken as damage.
    static constexpr uint32_t MAX_DIRECTORY_BYTES = 64u << 20;
    // Continuation areas (SUSP CE) followed for one record at most.
    static constexpr int MAX_CONTINUATIONS = 16;

    // joliet: names are UCS-2; rockRidge: read SUSP entries after skipping suspSkip bytes.
    IsoDirectoryParser(BlockSource& source, bool joliet, bool rockRidge, uint32_t suspSkip);

    // The entry of one record of `length` bytes; `where` names it in messages.
    // Returns false for "." and "..", associated files and Rock Ridge relocated
    // directories (RE).
    // `multiExtent` is set when the record says more sections follow.
    bool parseRecord(const uint8_t* record, size_t length, IsoEntry& entry, bool& multiExtent);
    // The root record of a volume descriptor (34 bytes), without system use.
    static IsoEntry parseRootRecord(const uint8_t* record, bool joliet);
    // All entries of a directory, sections of multi-extent files joined.
    std::vector<IsoEntry> list(const IsoEntry& directory);
    // Reads the System Use of the first record of a root directory and reports
    // whether it starts with a SUSP "SP" entry; skip receives its len_skp.
    static bool findSusp(BlockSource& source, const IsoEntry& root, uint32_t& skip);

private:
    void readSystemUse(
        const uint8_t* area, size_t length, IsoEntry& entry, bool& relocated, int depth);
    void checkDirectoryBounds(const IsoEntry& directory) const;

    BlockSource& source_;
    bool joliet_;
    bool rockRidge_;
    uint32_t suspSkip_;
    // Per-record state of the Rock Ridge name and link being assembled.
    std::string nm_;
    bool haveNm_ = false;
    std::string sl_;
    bool haveSl_ = false;
    bool slComponentOpen_ = false;
    uint64_t childLink_ = 0;
    bool haveChildLink_ = false;
};
