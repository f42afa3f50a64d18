// An ISO 9660 file system (one session) on a BlockSource.
#include "isoread/IsoImage.h"

#include "isoread/IsoDirectoryParser.h"
#include "isoread/IsoError.h"
#include "isoread/IsoText.h"

#include <cstring>
#include <set>

namespace {

// Opens one session of an ISO 9660 disc and offers listing, path lookup, byte reads and a
// recursive walk on it. The constructor reads the descriptors that start 16 sectors into the
// session and prefers Rock Ridge names to Joliet, and Joliet to plain ones. From then on scheme_
// decides which root is used and how list decodes records, and both find and walk are built on
// list. lastSessionStart needs only a source, and its result can serve as the sessionStart of an
// image.
constexpr uint64_t DESCRIPTOR_OFFSET = 16;
constexpr int MAX_DESCRIPTORS = 64;
constexpr int MAX_DEPTH = 256;
// How far past one session's end to look for the next session's descriptors: the
// lead-out and lead-in between two sessions of a CD take less than this.
constexpr uint64_t SESSION_GAP_SCAN = 20000;
constexpr int MAX_SESSIONS = 100;

// Reads the descriptor set; fills the primary and the Joliet descriptor.
IsoVolume readPrimary(BlockSource& source, uint64_t start, std::unique_ptr<IsoVolume>& joliet)
{
    uint8_t d[BlockSource::SECTOR_SIZE];
    std::unique_ptr<IsoVolume> primary;
    for (int i = 0; i < MAX_DESCRIPTORS; ++i) {
        uint64_t sector = start + DESCRIPTOR_OFFSET + i;
        source.readSectors(sector, 1, d);
        if (std::memcmp(d + 1, "CD001", 5) != 0)
            break;
        if (d[0] == 255)
            break;
        // The first descriptor of its type wins. A type 2 descriptor need not be Joliet, so the
        // search goes on until one is.
        if (d[0] == 1 && !primary)
            primary.reset(new IsoVolume(d, sector));
        else if (d[0] == 2 && !joliet) {
            std::unique_ptr<IsoVolume> candidate(new IsoVolume(d, sector));
            if (candidate->isJoliet())
                joliet = std::move(candidate);
        }
    }
    if (!primary)
        throw new IsoError("no ISO 9660 primary volume descriptor at sector " +
            std::to_string(start + DESCRIPTOR_OFFSET) + " of " + source.name());
    return *primary;
}

bool isPrimaryDescriptor(const uint8_t* d)
{
    return d[0] == 1 && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1;
}

} // namespace

// readPrimary fills joliet_ while primary_ is being initialised, so joliet_ has to be declared
// before primary_ in the class: members are built in declaration order, and a later joliet_ would
// be written to before it exists.
IsoImage::IsoImage(BlockSource& source, uint64_t sessionStart)
    : source_(source), sessionStart_(sessionStart), joliet_(),
      primary_(readPrimary(source, sessionStart, joliet_)), scheme_(NameScheme::Plain)
{
    rockRidge_ = IsoDirectoryParser::findSusp(source_, primary_.root(), suspSkip_);
    if (rockRidge_)
        scheme_ = NameScheme::RockRidge;
    else if (joliet_)
        scheme_ = NameScheme::Joliet;
}

// Entries fetched before a switch to or from Joliet point into the other tree, and list would
// decode their records by the new rules; start again from root() after such a change.
void IsoImage::setNameScheme(NameScheme scheme)
{
    if (scheme == NameScheme::Joliet && !joliet_)
        throw new IsoError("the image has no Joliet tree");
    if (scheme == NameScheme::RockRidge && !rockRidge_)
        throw new IsoError("the image has no Rock Ridge entries");
    scheme_ = scheme;
}

const IsoEntry& IsoImage::root() const
{
    return scheme_ == NameScheme::Joliet ? joliet_->root() : primary_.root();
}

std::vector<IsoEntry> IsoImage::list(const IsoEntry& directory)
{
    if (!directory.isDirectory())
        throw new IsoError(directory.name() + " is not a directory");
    IsoDirectoryParser parser(
        source_, scheme_ == NameScheme::Joliet, scheme_ == NameScheme::RockRidge, suspSkip_);
    return parser.list(directory);
}

// Resolves the path one component at a time with a fresh listing for each. Empty components and
// "." are skipped, so "", "/" and "a//b" work, while ".." is looked up like any other name. Names
// must match exactly, and entry is written only on success.
bool IsoImage::find(const std::string& path, IsoEntry& entry)
{
    IsoEntry current = root();
    size_t pos = 0;
    while (pos < path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos)
            slash = path.size();
        std::string component = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (component.empty() || component == ".")
            continue;
        if (!current.isDirectory())
            return false;
        bool found = false;
        for (IsoEntry& child : list(current)) {
            if (child.name() == component) {
                current = std::move(child);
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    entry = current;
    return true;
}

// Copies bytes by going through the extents in file order. The result is smaller than length when
// the file ends first, and 0 for an offset at or past its end.
size_t IsoImage::read(const IsoEntry& file, uint64_t offset, uint8_t* buffer, size_t length)
{
    constexpr uint32_t S = BlockSource::SECTOR_SIZE;
    size_t done = 0;
    uint64_t extentStart = 0; // file offset of the current extent
    uint8_t bounce[S];
    for (const IsoExtent& extent : file.extents()) {
        uint64_t extentEnd = extentStart + extent.length;
        while (done < length && offset + done >= extentStart && offset + done < extentEnd) {
            uint64_t within = offset + done - extentStart;
            uint64_t sector = extent.sector + within / S;
            uint32_t inSector = uint32_t(within % S);
            uint64_t available = std::min<uint64_t>(length - done, extentEnd - (offset + done));
            // Whole sectors go straight into the caller's buffer. For 5000 bytes at offset 5000 of
            // a large enough extent, the bounce buffer gives 1144 bytes up to offset 6144, one
            // sector is read directly, and the bounce buffer gives the last 1808.
            if (inSector == 0 && available >= S) {
                uint64_t sectors = std::min<uint64_t>(available / S, 1u << 16);
                source_.readSectors(sector, uint32_t(sectors), buffer + done);
                done += size_t(sectors * S);
            } else {
                // readSectors writes full sectors, which could run past the end of the caller's
                // buffer, so a partial one is read aside.
                source_.readSectors(sector, 1, bounce);
                size_t n = size_t(std::min<uint64_t>(available, S - inSector));
                std::memcpy(buffer + done, bounce + inSector, n);
                done += n;
            }
        }
        extentStart = extentEnd;
        if (done == length)
            break;
    }
    return done;
}

// Visits each entry before its children, so a visitor sees a directory ahead of its contents. The
// root itself is not reported.
void IsoImage::walk(const std::function<void(const std::string&, const IsoEntry&)>& visit)
{
    std::set<uint64_t> seen;
    std::function<void(const IsoEntry&, const std::string&, int)> descend =
        [&](const IsoEntry& directory, const std::string& prefix, int depth) {
            if (depth > MAX_DEPTH)
                throw new IsoError("directories nested deeper than " + std::to_string(MAX_DEPTH) +
                    " at " + prefix);
            // The first sector identifies a directory. Sectors are never taken out of the set, so
            // reaching one a second time throws, even from another branch.
            if (!seen.insert(directory.firstSector()).second)
                throw new IsoError("directory loop at " +
                    (prefix.empty() ? std::string("/") : prefix) + " (sector " +
                    std::to_string(directory.firstSector()) + ")");
            for (const IsoEntry& child : list(directory)) {
                std::string path = prefix.empty() ? child.name() : prefix + "/" + child.name();
                visit(path, child);
                if (child.isDirectory())
                    descend(child, path, depth + 1);
            }
        };
    descend(root(), "", 0);
}

// Hops from session to session: the volume size tells where the current one ends, scan looks for a
// primary descriptor behind that point, and the last start reached is returned.
uint64_t IsoImage::lastSessionStart(BlockSource& source, uint64_t firstSession)
{
    uint64_t start = firstSession;
    // Only there because readPrimary wants a place for the Joliet descriptor; nothing reads it.
    std::unique_ptr<IsoVolume> ignored;
    constexpr uint32_t CHUNK = 64;
    std::vector<uint8_t> buffer(size_t(CHUNK) * BlockSource::SECTOR_SIZE);
    // Finds the first primary descriptor of a later session in [from, from + gap).
    auto scan = [&](uint64_t from, uint64_t& next) {
        uint64_t limit = from + SESSION_GAP_SCAN;
        if (source.endSector() != BlockSource::UNKNOWN_END)
            limit = std::min(limit, source.endSector());
        for (uint64_t s = from; s < limit; s += CHUNK) {
            uint32_t count = uint32_t(std::min<uint64_t>(CHUNK, limit - s));
            // An unreadable stretch ends this scan but not the search: the caller tries its other
            // end or settles for the current session.
            try {
                source.readSectors(s, count, buffer.data());
            } catch (IsoError* e) {
                delete e;
                return false;
            }
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* d = buffer.data() + size_t(i) * BlockSource::SECTOR_SIZE;
                // A later session's root directory lies behind its own descriptors
                // (directory records hold absolute sectors).
                if (isPrimaryDescriptor(d) && IsoText::le32(d + 156 + 2) > s + i) {
                    // A descriptor found at sector 11716 means a session start of 11700.
                    next = s + i - DESCRIPTOR_OFFSET;
                    return true;
                }
            }
        }
        return false;
    };
    for (int session = 0; session < MAX_SESSIONS; ++session) {
        IsoVolume primary = readPrimary(source, start, ignored);
        uint64_t size = primary.volumeSpaceSize();
        // genisoimage writes the session's own size; other mkisofs versions the end
        // of the session counted from the start of the disc. Try both.
        uint64_t ends[2] = {start + size, size};
        uint64_t next = 0;
        bool found = false;
        for (int k = 0; k < 2 && !found; ++k) {
            if (ends[k] <= start || (k == 1 && ends[1] == ends[0]))
                continue;
            found = scan(ends[k] + DESCRIPTOR_OFFSET, next);
        }
        // Each hop must move forward; without a later session the current start is the answer.
        if (!found || next <= start)
            return start;
        start = next;
    }
    return start;
}
