// Compares a directory tree with the ISO 9660 file system of a medium.
#include "helpers/verify/TreeComparer.h"

#include "isoread/IsoError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks that a directory tree is present on a medium, names first and contents second. compare
// lets collect walk the tree and the medium's directories side by side, matching names by matchKey
// and reporting what is missing or of another kind; regular files found on both sides go into
// pairs_. The pairs are then sorted by their place on the medium, and comparePair reads both sides
// chunk by chunk. The helpers at the top turn names into the forms a Joliet or plain ISO 9660
// image may hold. Both passes ask stopping(), so a cancel or too many errors ends them early.
bool validUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        // The lead byte tells how many continuation bytes follow: 0xC3 >> 5 is 6, so one. The
        // value 99 marks a byte that cannot start a character.
        size_t extra = c < 0x80 ? 0
            : (c >> 5) == 6     ? 1
            : (c >> 4) == 14    ? 2
            : (c >> 3) == 30    ? 3
                                : 99;
        // The last byte of the sequence must lie inside the string. A lone 0xC3 at the end has i +
        // 1 == s.size() and is refused; the extra 1 for plain ASCII keeps this test from ever
        // failing there.
        if (extra == 99 || i + extra >= s.size() + (extra == 0 ? 1 : 0))
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                return false;
        i += extra + 1;
    }
    return true;
}

// A Latin-1 byte is its own code point, so those from 0x80 up become two UTF-8 bytes: 0xE9 gives
// 0xC3 0xA9.
std::string latin1ToUtf8(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The first `chars` characters of a UTF-8 text.
std::string utf8Prefix(const std::string& s, size_t chars)
{
    // Each step takes one lead byte together with its continuation bytes, so the cut never falls
    // inside a character. A text shorter than the limit comes back whole.
    size_t i = 0, n = 0;
    while (i < s.size() && n < chars) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) >> 6) == 2)
            ++i;
        ++n;
    }
    return s.substr(0, i);
}

// Works on bytes, not characters: a two-byte UTF-8 letter becomes two underscores.
std::string plainFold(const std::string& name)
{
    std::string out;
    for (unsigned char c : name) {
        if (c >= 'a' && c <= 'z')
            out += char(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.')
            out += char(c);
        else
            out += '_';
    }
    return out;
}

// Shorter ISO 9660 forms mkisofs may have made of a name: 31 characters
// ("-full-iso9660-filenames") and 8.3 (the default level).
std::vector<std::string> plainAlternatives(const std::string& folded)
{
    std::vector<std::string> out;
    if (folded.size() > 31)
        out.push_back(folded.substr(0, 31));
    // Only the last dot separates the extension; earlier ones become "_". "ARCHIVE.TAR.GZ" has the
    // base "ARCHIVE_TAR" and the extension "GZ", which gives "ARCHIVE_.GZ".
    size_t dot = folded.rfind('.');
    std::string base = dot == std::string::npos ? folded : folded.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : folded.substr(dot + 1);
    std::replace(base.begin(), base.end(), '.', '_');
    std::string shortName = base.substr(0, 8) + (ext.empty() ? "" : "." + ext.substr(0, 3));
    if (shortName != folded)
        out.push_back(shortName);
    return out;
}

// Reads errno, so it has to be called before anything else can change it.
std::string readError(const std::string& path)
{
    return "cannot read " + path + ": " + std::strerror(errno);
}

} // namespace

TreeComparer::TreeComparer(IsoImage& image, VerifyReporter& reporter, VerifyMonitor& monitor)
    : image_(image), reporter_(reporter), monitor_(monitor)
{
}

// Names from the tree and names from the medium both pass through here, so it matters only that
// equal files get equal keys. Different names can share a key: in the plain scheme "a b" and "a_b"
// both give "A_B".
std::string TreeComparer::matchKey(const std::string& name, IsoImage::NameScheme scheme)
{
    switch (scheme) {
    case IsoImage::NameScheme::RockRidge:
        return name;
    case IsoImage::NameScheme::Joliet: {
        // A name that is not valid UTF-8 is taken as Latin-1, so that it can still be counted in
        // characters for the cut below.
        std::string utf8 = validUtf8(name) ? name : latin1ToUtf8(name);
        // Joliet has no room for these; mkisofs writes "_" in their place.
        for (char& c : utf8)
            if (c == '*' || c == '/' || c == ':' || c == ';' || c == '?' || c == '\\')
                c = '_';
        return utf8Prefix(utf8, JOLIET_MAX_CHARS);
    }
    case IsoImage::NameScheme::Plain:
        break;
    }
    std::string folded = plainFold(name);
    // Lets a name with an empty extension, such as "README.", match "README".
    if (!folded.empty() && folded.back() == '.')
        folded.pop_back();
    return folded;
}

bool TreeComparer::stopping() const
{
    return monitor_.cancelled() || reporter_.tooManyErrors();
}

// Handles one directory and calls itself for those below. On entry `ancestors` must hold the ids
// of all directories from the root down to this one, and it is unchanged on return.
void TreeComparer::collect(const std::string& localDir, const std::string& relative,
    const IsoEntry& directory, std::vector<std::pair<dev_t, ino_t>>& ancestors)
{
    std::vector<std::string> names;
    DIR* dir = opendir(localDir.c_str());
    if (!dir) {
        reporter_.error(readError(localDir) + " (in the tree)");
        return;
    }
    while (struct dirent* d = readdir(dir)) {
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
            names.push_back(d->d_name);
    }
    // The directory is closed before any recursion, so a deep tree does not hold one open
    // descriptor per level.
    closedir(dir);
    // readdir gives no particular order; sorting makes the order of the report repeatable.
    std::sort(names.begin(), names.end());

    IsoImage::NameScheme scheme = image_.nameScheme();
    std::vector<IsoEntry> entries;
    try {
        entries = image_.list(directory);
    } catch (IsoError* e) {
        // One damaged directory on the medium spoils only what lies below it.
        std::unique_ptr<IsoError> owned(e);
        reporter_.error("cannot read directory " +
            (relative.empty() ? std::string("/") : relative) + " on the medium: " + e->message());
        return;
    }
    std::map<std::string, size_t> byKey;
    // emplace keeps the first entry when two have the same key, so later ones are never matched.
    for (size_t i = 0; i < entries.size(); ++i)
        byKey.emplace(matchKey(entries[i].name(), scheme), i);

    for (const std::string& name : names) {
        if (stopping())
            return;
        std::string local = localDir + "/" + name;
        std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (stat(local.c_str(), &st) != 0) {
            // mkisofs skips what it cannot follow (a dangling link) and so do we.
            reporter_.line("skipped " + rel + ": " + std::strerror(errno));
            continue;
        }
        if (S_ISSOCK(st.st_mode)) {
            reporter_.line("skipped socket " + rel);
            continue;
        }
        std::string key = matchKey(name, scheme);
        auto found = byKey.find(key);
        // The shorter forms are tried only after the full key has failed, so an exact match wins.
        // If none fits, `found` is end() again and the name is reported missing.
        if (found == byKey.end() && scheme == IsoImage::NameScheme::Plain) {
            for (const std::string& alternative : plainAlternatives(key))
                if ((found = byKey.find(alternative)) != byKey.end())
                    break;
        }
        if (found == byKey.end()) {
            reporter_.error(std::string(S_ISDIR(st.st_mode) ? "directory " : "file ") + rel +
                " is missing on the medium");
            continue;
        }
        const IsoEntry& entry = entries[found->second];
        if (S_ISDIR(st.st_mode)) {
            if (!entry.isDirectory()) {
                reporter_.error(rel + " is a directory in the tree but not on the medium");
                continue;
            }
            // Device and inode identify a directory whichever link led to it. Only the ancestors
            // are searched: a link back up would recurse without end, while a directory reached by
            // two separate links is simply compared twice.
            auto id = std::make_pair(st.st_dev, st.st_ino);
            if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) {
                reporter_.line("skipped " + rel + ": a link back to a directory above it");
                continue;
            }
            ancestors.push_back(id);
            collect(local, rel, entry, ancestors);
            ancestors.pop_back();
        } else if (S_ISREG(st.st_mode)) {
            if (entry.kind() != IsoEntry::Kind::File) {
                reporter_.error(rel + " is a file in the tree but " +
                    (entry.isDirectory() ? "a directory" : "a symbolic link") + " on the medium");
                continue;
            }
            pairs_.push_back({local, rel, entry, uint64_t(st.st_size)});
        }
        // Devices and pipes have no content to compare: being there is all.
    }
}

// Returns false only when the compare was stopped. A difference or a read error is reported and
// returns true, so the next file still gets its turn; at most one error is reported per file.
bool TreeComparer::comparePair(
    const Pair& pair, std::vector<uint8_t>& local, std::vector<uint8_t>& medium)
{
    if (pair.size != pair.entry.size()) {
        reporter_.error("size of " + pair.relativePath + " differs: " + std::to_string(pair.size) +
            " bytes in the tree, " + std::to_string(pair.entry.size()) + " on the medium");
        // The total includes this file, so its bytes are counted as done though none were read.
        monitor_.addDone(pair.size);
        return true;
    }
    int fd = ::open(pair.localPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reporter_.error(readError(pair.localPath) + " (in the tree)");
        monitor_.addDone(pair.size);
        return true;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    uint64_t offset = 0;
    bool finished = true;
    while (offset < pair.size) {
        if (stopping()) {
            finished = false;
            break;
        }
        size_t want = size_t(std::min<uint64_t>(CHUNK, pair.size - offset));
        size_t got = 0;
        // pread may deliver less than asked, so it is repeated until the chunk is full. An
        // interrupted call is retried; an error or the end of the file leaves got below want.
        while (got < want) {
            ssize_t n = ::pread(fd, local.data() + got, want - got, off_t(offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += size_t(n);
        }
        if (got < want) {
            reporter_.error(readError(pair.localPath) + " at byte " + std::to_string(offset + got) +
                " (in the tree)");
            break;
        }
        size_t read = 0;
        try {
            read = image_.read(pair.entry, offset, medium.data(), want);
        } catch (IsoError* e) {
            std::unique_ptr<IsoError> owned(e);
            reporter_.error("cannot read " + pair.relativePath + " on the medium at byte " +
                std::to_string(offset) + ": " + e->message());
            break;
        }
        if (read < want) {
            reporter_.error(pair.relativePath + " ends early on the medium, at byte " +
                std::to_string(offset + read));
            break;
        }
        if (std::memcmp(local.data(), medium.data(), want) != 0) {
            size_t i = 0;
            while (local[i] == medium[i])
                ++i;
            // The position is counted from the start of the file: in the second chunk, index 10 is
            // byte 131072 + 10 = 131082.
            reporter_.error("content of " + pair.relativePath + " differs at byte " +
                std::to_string(offset + i));
            break;
        }
        offset += want;
        monitor_.addDone(want);
    }
    // Accounts for the part left out after an error. If a file of 300000 bytes differs in its
    // second chunk, offset is still 131072 and the other 168928 bytes are added here.
    if (offset < pair.size && finished)
        monitor_.addDone(pair.size - offset);
    ::close(fd);
    return finished;
}

bool TreeComparer::compare(const std::string& treeRoot)
{
    struct stat st;
    if (stat(treeRoot.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw new IsoError(treeRoot + " is not a directory");
    // The root is entered first so that a link to it from inside the tree is recognised.
    std::vector<std::pair<dev_t, ino_t>> ancestors{{st.st_dev, st.st_ino}};
    pairs_.clear();
    // Matching a big tree with a slow drive's directories takes a while: show life.
    monitor_.startProgress(VerifyReporter::UNKNOWN_TOTAL);
    collect(treeRoot, "", image_.root(), ancestors);
    // After a stop pairs_ may be incomplete, so no contents are compared.
    if (stopping())
        return false;
    // A drive reads fastest front to back; mkisofs lays files out nearly in tree order anyway.
    std::stable_sort(pairs_.begin(), pairs_.end(),
        [](const Pair& a, const Pair& b) { return a.entry.firstSector() < b.entry.firstSector(); });
    uint64_t total = 0;
    for (const Pair& pair : pairs_)
        total += pair.size;
    monitor_.startProgress(total);
    // Allocated once and reused for each file, so memory does not grow with file size.
    std::vector<uint8_t> local(CHUNK), medium(CHUNK);
    for (const Pair& pair : pairs_) {
        if (!comparePair(pair, local, medium))
            return false;
        // Files with differences count as compared; the one during which the compare stopped does
        // not.
        ++filesCompared_;
    }
    return true;
}
