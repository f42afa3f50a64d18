// Turns ISO 9660 directory records into IsoEntry values.
#include "isoread/IsoDirectoryParser.h"

#include "isoread/IsoError.h"
#include "isoread/IsoText.h"

#include <cstring>
#include <sys/stat.h>

namespace {

// Decodes directory extents into IsoEntry values. list checks the bounds, reads the extent in
// chunks, cuts each sector into records for parseRecord and joins the sections of multi-extent
// files. parseRecord takes the fixed fields, lets readSystemUse gather Rock Ridge data into
// members such as nm_, sl_ and childLink_, then settles name, kind and extents. Those members
// belong to the record in hand, so one parser must not serve two threads at once. findSusp finds
// the skip count that the constructor takes, so it has to run before a Rock Ridge parser is made.
constexpr uint8_t FLAG_DIRECTORY = 0x02;
constexpr uint8_t FLAG_ASSOCIATED = 0x04;
constexpr uint8_t FLAG_MULTI_EXTENT = 0x80;
// The fixed fields fill bytes 0 to 32, the last of them being the name length; the name starts at
// this offset.
constexpr size_t MIN_RECORD = 33;

std::string sectorText(uint64_t sector)
{
    return "sector " + std::to_string(sector);
}

// ISO 9660 and Joliet identifiers carry a version (";1") that no file system shows.
std::string withoutVersion(std::string name)
{
    size_t semicolon = name.rfind(';');
    if (semicolon != std::string::npos)
        name.erase(semicolon);
    return name;
}

} // namespace

IsoDirectoryParser::IsoDirectoryParser(
    BlockSource& source, bool joliet, bool rockRidge, uint32_t suspSkip)
    : source_(source), joliet_(joliet), rockRidge_(rockRidge), suspSkip_(suspSkip)
{
}

IsoEntry IsoDirectoryParser::parseRootRecord(const uint8_t* record, bool joliet)
{
    (void)joliet;
    // The 33 fixed bytes plus the one-byte name of a root directory.
    if (record[0] < 34)
        throw new IsoError(
            "damaged root directory record (length " + std::to_string(record[0]) + ")");
    IsoEntry entry;
    entry.kind_ = IsoEntry::Kind::Directory;
    entry.size_ = IsoText::le32(record + 10);
    // Byte 1 counts the extended attribute sectors that lie ahead of the data: a recorded sector
    // 100 with a count of 2 puts the data at 102.
    entry.extents_.push_back(
        {uint64_t(IsoText::le32(record + 2)) + record[1], uint32_t(entry.size_)});
    return entry;
}

bool IsoDirectoryParser::parseRecord(
    const uint8_t* r, size_t length, IsoEntry& entry, bool& multiExtent)
{
    size_t nameLength = r[32];
    if (length < MIN_RECORD || MIN_RECORD + nameLength > length)
        throw new IsoError("damaged directory record (length " + std::to_string(length) +
            ", name length " + std::to_string(nameLength) + ")");
    const uint8_t* name = r + MIN_RECORD;
    // The one-byte names 0 and 1 stand for "." and ".."; returning them as children would lead a
    // walk back into the same directory or its parent.
    if (nameLength == 1 && (name[0] == 0 || name[0] == 1))
        return false;
    uint8_t flags = r[25];
    if (flags & FLAG_ASSOCIATED)
        return false; // a resource fork beside its file (HFS hybrids), not a file of its own
    entry = IsoEntry();
    multiExtent = (flags & FLAG_MULTI_EXTENT) != 0;
    uint32_t dataLength = IsoText::le32(r + 10);
    entry.kind_ = (flags & FLAG_DIRECTORY) ? IsoEntry::Kind::Directory : IsoEntry::Kind::File;
    entry.size_ = dataLength;
    entry.extents_.push_back({uint64_t(IsoText::le32(r + 2)) + r[1], dataLength});
    if (joliet_)
        entry.isoName_ = withoutVersion(IsoText::fromUcs2(name, nameLength));
    else
        entry.isoName_ = std::string(reinterpret_cast<const char*>(name), nameLength);

    bool relocated = false;
    // These members still hold what the previous record left; without the reset its name or link
    // target would run on into this one.
    nm_.clear();
    haveNm_ = false;
    sl_.clear();
    haveSl_ = false;
    slComponentOpen_ = false;
    haveChildLink_ = false;
    if (rockRidge_) {
        // A pad byte after a name of even length makes the system use area start at an even
        // offset: names of 8 and of 9 bytes both give 42, to which suspSkip_ is added.
        size_t use = MIN_RECORD + nameLength + ((nameLength & 1) ? 0 : 1) + suspSkip_;
        if (use < length)
            readSystemUse(r + use, length - use, entry, relocated, 0);
    }
    // The directory is listed through the record that carries its child link, so returning it here
    // too would show it twice.
    if (relocated)
        return false;
    if (haveNm_) {
        entry.name_ = nm_;
    } else if (joliet_) {
        entry.name_ = entry.isoName_;
    } else {
        // "README.;1" becomes "README." and then "README"; isoName_ keeps the full identifier,
        // which list compares when it joins sections.
        std::string plain = withoutVersion(entry.isoName_);
        if (!plain.empty() && plain.back() == '.')
            plain.pop_back();
        entry.name_ = plain;
    }
    // A link is recognised by its SL entry or by its mode bits alone; in the second case the
    // target stays empty.
    if (haveSl_ || (entry.hasPosixMode_ && S_ISLNK(entry.posixMode_))) {
        entry.kind_ = IsoEntry::Kind::Symlink;
        entry.linkTarget_ = sl_;
        entry.size_ = 0;
        entry.extents_.clear();
    }
    if (haveChildLink_) {
        // A relocated directory: its record here is a stand-in; the directory itself
        // lies at the child link, and its "." record gives its size.
        uint8_t sector[BlockSource::SECTOR_SIZE];
        source_.readSectors(childLink_, 1, sector);
        if (sector[0] < MIN_RECORD)
            throw new IsoError("damaged relocated directory at " + sectorText(childLink_));
        entry.kind_ = IsoEntry::Kind::Directory;
        entry.size_ = IsoText::le32(sector + 10);
        entry.extents_.assign(1, {childLink_, uint32_t(entry.size_)});
    }
    return true;
}

// Walks the SUSP entries of one area and adds what it finds to the members and to entry. A CE
// entry is only remembered and followed by recursion after the rest of the area, so pieces of a
// name or link that go on in the next area are appended in order.
void IsoDirectoryParser::readSystemUse(
    const uint8_t* area, size_t length, IsoEntry& entry, bool& relocated, int depth)
{
    uint64_t ceSector = 0;
    uint32_t ceOffset = 0, ceLength = 0;
    bool haveCe = false;
    size_t pos = 0;
    while (pos + 4 <= length) {
        const uint8_t* e = area + pos;
        size_t entryLength = e[2];
        // Four bytes are the smallest entry; a zero length let through here would keep pos in
        // place for ever.
        if (entryLength < 4 || pos + entryLength > length)
            break; // padding or a damaged tail: what came before stays valid
        char a = char(e[0]), b = char(e[1]);
        if (a == 'S' && b == 'T') {
            // Ends this area only: a CE entry seen before it is still followed below.
            break;
        } else if (a == 'C' && b == 'E' && entryLength >= 28) {
            haveCe = true;
            ceSector = IsoText::le32(e + 4);
            ceOffset = IsoText::le32(e + 12);
            ceLength = IsoText::le32(e + 20);
        } else if (a == 'N' && b == 'M' && entryLength >= 5) {
            uint8_t nmFlags = e[4];
            if (!(nmFlags & 0x06)) { // not "." or ".."
                // Appends, because a long name may be spread over several NM entries.
                nm_.append(reinterpret_cast<const char*>(e + 5), entryLength - 5);
                haveNm_ = true;
            }
        } else if (a == 'P' && b == 'X' && entryLength >= 36) {
            entry.hasPosixMode_ = true;
            entry.posixMode_ = IsoText::le32(e + 4);
        } else if (a == 'S' && b == 'L' && entryLength >= 5) {
            haveSl_ = true;
            size_t c = 5;
            while (c + 2 <= entryLength) {
                uint8_t componentFlags = e[c];
                size_t componentLength = e[c + 1];
                if (c + 2 + componentLength > entryLength)
                    break;
                // The components root, "usr" and "lib" build "/", "/usr" and "/usr/lib". No slash
                // is added while slComponentOpen_ says that the previous piece was an unfinished
                // part of the same component, which may also span two SL entries.
                if (!slComponentOpen_ && !sl_.empty() && sl_.back() != '/')
                    sl_ += '/';
                if (componentFlags & 0x02)
                    sl_ += '.';
                else if (componentFlags & 0x04)
                    sl_ += "..";
                else if (componentFlags & 0x08)
                    sl_ = "/";
                else
                    sl_.append(reinterpret_cast<const char*>(e + c + 2), componentLength);
                slComponentOpen_ = (componentFlags & 0x01) != 0;
                c += 2 + componentLength;
            }
        } else if (a == 'R' && b == 'E') {
            relocated = true;
        } else if (a == 'C' && b == 'L' && entryLength >= 12) {
            haveChildLink_ = true;
            childLink_ = IsoText::le32(e + 4);
        }
        pos += entryLength;
    }
    if (!haveCe)
        return;
    // The record's own area has depth 0, so 16 continuation areas are followed and a CE entry in
    // the last of them throws. This is what stops areas that point at each other.
    if (depth >= MAX_CONTINUATIONS)
        throw new IsoError(
            "too many Rock Ridge continuation areas (a loop?) at " + sectorText(ceSector));
    // The area has to fit in the single sector read below; the subtraction avoids a 32-bit sum of
    // two values from the medium that could wrap.
    if (ceOffset >= BlockSource::SECTOR_SIZE || ceLength > BlockSource::SECTOR_SIZE - ceOffset)
        throw new IsoError("damaged Rock Ridge continuation area at " + sectorText(ceSector));
    uint8_t sector[BlockSource::SECTOR_SIZE];
    source_.readSectors(ceSector, 1, sector);
    readSystemUse(sector + ceOffset, ceLength, entry, relocated, depth + 1);
}

void IsoDirectoryParser::checkDirectoryBounds(const IsoEntry& directory) const
{
    if (directory.extents_.empty())
        throw new IsoError("directory without extent");
    uint64_t sector = directory.extents_.front().sector;
    uint64_t size = directory.size_;
    // Checked before list reads anything, which limits a listing to 32768 sectors whatever size
    // the medium claims.
    if (size > MAX_DIRECTORY_BYTES)
        throw new IsoError(
            "absurd directory size " + std::to_string(size) + " at " + sectorText(sector));
    uint64_t sectors = (size + BlockSource::SECTOR_SIZE - 1) / BlockSource::SECTOR_SIZE;
    uint64_t end = source_.endSector();
    if (sector < source_.firstSector() ||
        (end != BlockSource::UNKNOWN_END && sector + sectors > end))
        throw new IsoError("directory at " + sectorText(sector) + " (" + std::to_string(size) +
            " bytes) lies outside the medium " + source_.name());
}

std::vector<IsoEntry> IsoDirectoryParser::list(const IsoEntry& directory)
{
    checkDirectoryBounds(directory);
    std::vector<IsoEntry> entries;
    const uint64_t first = directory.extents_.front().sector;
    const uint64_t sectors =
        (directory.size_ + BlockSource::SECTOR_SIZE - 1) / BlockSource::SECTOR_SIZE;
    constexpr uint32_t CHUNK = 16;
    std::vector<uint8_t> buffer(size_t(CHUNK) * BlockSource::SECTOR_SIZE);
    IsoEntry pending;
    bool havePending = false;
    for (uint64_t done = 0; done < sectors; done += CHUNK) {
        uint32_t count = uint32_t(std::min<uint64_t>(CHUNK, sectors - done));
        source_.readSectors(first + done, count, buffer.data());
        for (uint32_t s = 0; s < count; ++s) {
            const uint8_t* sector = buffer.data() + size_t(s) * BlockSource::SECTOR_SIZE;
            uint64_t sectorEnd = (done + s + 1) * BlockSource::SECTOR_SIZE;
            size_t limit = BlockSource::SECTOR_SIZE;
            // Bytes past the recorded size are not parsed: with a size of 3000 the second sector
            // ends at 4096, so its limit is 2048 - 1096 = 952.
            if (sectorEnd > directory.size_)
                limit -= size_t(sectorEnd - directory.size_);
            size_t pos = 0;
            while (pos < limit) {
                size_t recordLength = sector[pos];
                if (recordLength == 0)
                    break; // records never cross a sector; the rest is padding
                if (recordLength < MIN_RECORD || pos + recordLength > limit)
                    throw new IsoError("damaged directory record at " +
                        sectorText(first + done + s) + " offset " + std::to_string(pos));
                IsoEntry entry;
                bool multiExtent = false;
                if (parseRecord(sector + pos, recordLength, entry, multiExtent)) {
                    // A file's sections are consecutive records with the same identifier, and all
                    // but the last have the multi-extent flag. The first one supplies name and
                    // attributes, later ones add only their extent and size. A file with one
                    // section also passes through pending and leaves it at once.
                    if (havePending) {
                        if (entry.isoName_ != pending.isoName_)
                            throw new IsoError("incomplete multi-extent file " + pending.name_ +
                                " at " + sectorText(first + done + s));
                        pending.extents_.push_back(entry.extents_.front());
                        pending.size_ += entry.size_;
                    } else {
                        pending = entry;
                        havePending = true;
                    }
                    if (!multiExtent) {
                        entries.push_back(std::move(pending));
                        pending = IsoEntry();
                        havePending = false;
                    }
                }
                pos += recordLength;
            }
        }
    }
    if (havePending)
        throw new IsoError(
            "incomplete multi-extent file " + pending.name_ + " at the end of its directory");
    return entries;
}

// Looks at the first record of the root, the only place where the SP entry is expected. A record
// that does not fit yields false instead of an error, and skip is then left untouched.
bool IsoDirectoryParser::findSusp(BlockSource& source, const IsoEntry& root, uint32_t& skip)
{
    uint8_t sector[BlockSource::SECTOR_SIZE];
    source.readSectors(root.firstSector(), 1, sector);
    size_t length = sector[0];
    size_t nameLength = sector[32];
    if (length < MIN_RECORD || MIN_RECORD + nameLength > length)
        return false;
    size_t use = MIN_RECORD + nameLength + ((nameLength & 1) ? 0 : 1);
    const uint8_t* e = sector + use;
    if (use + 7 > length || e[0] != 'S' || e[1] != 'P' || e[2] < 7 || e[4] != 0xBE || e[5] != 0xEF)
        return false;
    skip = e[6];
    return true;
}
