// The walk of the paths to burn and its checks.
#include "UploadPlan.h"

#include "Display.h"
#include "Format.h"
#include "protocol/ClientError.h"
#include "protocol/ProtocolSession.h"
#include "protocol/ProtocolWords.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The tracks that files of these extensions become (compared without regard to case).
struct TrackRule {
    const char* extension;
    const char* type;
    const char* feature; // the greeting's hint the server needs for it
    const char* missing; // what the server lacks without it
};
// Both audio and image rules live here; a regular file that matches none of them is burned as
// data.
const TrackRule trackRules[] = {
    {".iso", "iso", "audioCDSupport", "the server takes no tracks (audio CD support is off)"},
    {".wav", "wav", "audioCDSupport", "the server has no audio CD support"},
    {".mp3", "mp3", "mp3", "the server has no MP3 decoding"},
    {".ogg", "ogg", "ogg", "the server has no Ogg Vorbis decoding"},
};

// Problems are collected so that one run names them all; this many are shown.
const size_t MaxProblems = 20;

// Returns the rule whose extension ends the path, or null. "A.WAV" matches ".wav"; the path must
// be longer than the extension, so a bare ".wav" does not.
const TrackRule* trackRule(const std::string& path)
{
    for (const TrackRule& rule : trackRules) {
        size_t n = std::strlen(rule.extension);
        if (path.size() > n && strcasecmp(path.c_str() + path.size() - n, rule.extension) == 0)
            return &rule;
    }
    return nullptr;
}

std::string baseName(std::string path)
{
    // Trailing slashes would leave an empty last part: "music/album//" gives "album". The size
    // check keeps "/" from being emptied, and its base name comes out empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

long long kilobytesOf(long long size)
{
    // Whole pieces of a multiple of 1 KB, each rounded up: the file's own rounding.
    return (size + 1023) / 1024;
}

// Walks the data track recursively: entry examines one path and passes folders to directory, which
// calls entry for each child. Problems do not stop the walk; they gather here until build throws
// them together. Items go straight into the plan's own list through the reference, so that list
// must outlive the walker.
class Walker {
public:
    Walker(Display& display, std::vector<UploadItem>& items) : display_(display), items_(items) { }

    void directory(const std::string& path, const std::string& name, const struct stat& st);
    void entry(const std::string& path, const std::string& name);
    void problem(const std::string& text) { problems_.push_back(text); }
    const std::vector<std::string>& problems() const { return problems_; }
    void checkName(const std::string& path, const std::string& name);

private:
    void add(UploadItem::Kind kind, const std::string& path, const std::string& name,
        const struct stat& st);

    Display& display_;
    std::vector<UploadItem>& items_;
    // Device and inode of the folders now being walked, outermost first. Folders already finished
    // are not kept, so two links to one folder are both walked, and only a folder inside itself
    // counts as a loop.
    std::vector<std::pair<dev_t, ino_t>> ancestors_;
    std::vector<std::string> problems_;
};

void Walker::checkName(const std::string& path, const std::string& name)
{
    // Takes each part between slashes in turn, so "a/..b" is reported as well as "..b".
    for (size_t at = 0; at < name.size();) {
        size_t end = name.find('/', at);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(at, 2, "..") == 0)
            problem(path + ": the server refuses names that begin with \"..\"");
        at = end + 1;
    }
    // Measured on the encoded name with its command word in front, not on the raw name.
    if (std::string("putFileStart ").size() + ProtocolWords::encode(name).size() >
        ProtocolWords::MaxLine)
        problem(path + ": the name is too long for the protocol");
}

void Walker::add(
    UploadItem::Kind kind, const std::string& path, const std::string& name, const struct stat& st)
{
    checkName(path, name);
    UploadItem item;
    item.kind = kind;
    item.source = path;
    item.name = name;
    // The mask drops the file type bits and keeps the permissions with the setuid, setgid and
    // sticky bits.
    item.mode = st.st_mode & 07777;
    item.mtime = st.st_mtime;
    // What stat gives as the size of a directory is that of its own table, not of data to send, so
    // it is recorded as 0.
    item.size = kind == UploadItem::File ? static_cast<long long>(st.st_size) : 0;
    items_.push_back(item);
}

void Walker::entry(const std::string& path, const std::string& name)
{
    struct stat st;
    // lstat shows the link itself. For a link, the stat below then overwrites st, so that type,
    // size, mode and time are those of the target.
    if (lstat(path.c_str(), &st) != 0) {
        problem(path + ": " + std::strerror(errno));
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        if (stat(path.c_str(), &st) != 0) {
            problem(path + ": broken symbolic link");
            return;
        }
        display_.warning("following the symbolic link " + path);
    }
    if (S_ISDIR(st.st_mode)) {
        directory(path, name, st);
        return;
    }
    // Pipes, sockets and devices only earn a warning, so one of them inside a folder does not stop
    // the burn.
    if (!S_ISREG(st.st_mode)) {
        display_.warning("skipping " + path + ": not a regular file or directory");
        return;
    }
    // Opened only to learn now, before the upload, whether the file can be read. O_NONBLOCK keeps
    // the open from hanging if the path has become a pipe since the stat.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        problem(path + ": " + std::strerror(errno));
        return;
    }
    ::close(fd);
    add(UploadItem::File, path, name, st);
}

// An empty name means the top of the data track: the children take their bare names and the folder
// gets no item of its own. Otherwise a child "b.txt" of "a" becomes "a/b.txt".
void Walker::directory(const std::string& path, const std::string& name, const struct stat& st)
{
    std::pair<dev_t, ino_t> id(st.st_dev, st.st_ino);
    // Must come before the folder is read; following a link back to an ancestor would otherwise
    // recurse without end.
    if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) {
        problem(path + ": symbolic link loop (the directory contains itself)");
        return;
    }
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        problem(path + ": " + std::strerror(errno));
        return;
    }
    // The names are gathered and the folder closed before the descent, so deep trees do not hold
    // one descriptor open per level.
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    closedir(dir);
    // readdir promises no order; sorting by bytes makes the plan the same on each run over the
    // same tree.
    std::sort(names.begin(), names.end());
    ancestors_.push_back(id);
    for (const std::string& child : names)
        entry(path + "/" + child, name.empty() ? child : name + "/" + child);
    // Undoes the push above, so the siblings walked next are checked against their own ancestors
    // alone.
    ancestors_.pop_back();
    if (!name.empty()) {
        // After its contents, so that the directory keeps its own time.
        add(UploadItem::Directory, path, name, st);
    }
}

std::string problemList(const std::vector<std::string>& problems)
{
    std::string text = "cannot burn: ";
    for (size_t i = 0; i < problems.size() && i < MaxProblems; i++)
        text += (i ? "; " : "") + problems[i];
    // With 25 problems the first 20 are spelled out and the text ends in "and 5 more".
    if (problems.size() > MaxProblems)
        text += "; and " + std::to_string(problems.size() - MaxProblems) + " more";
    return text;
}

} // namespace

// Sorts each path into data or track, lets the walker expand the data, then checks the whole.
// Unreadable paths are collected and thrown after the loop, before the checks on mixing, totals
// and the limit, so those see a complete list of items.
UploadPlan UploadPlan::build(
    const std::vector<std::string>& paths, const ServerFeatures& features, Display& display)
{
    UploadPlan plan;
    Walker walker(display, plan.items_);
    bool data = false, image = false, audio = false;
    for (const std::string& path : paths) {
        struct stat st;
        // stat follows links, so a link to a regular file can become a track by the link's own
        // extension.
        if (stat(path.c_str(), &st) != 0) {
            walker.problem(path + ": " + std::strerror(errno));
            continue;
        }
        std::string base = baseName(path);
        // Only regular files can be tracks: a folder called "live.wav" is walked as data.
        const TrackRule* rule = S_ISREG(st.st_mode) ? trackRule(path) : nullptr;
        // Taken from the first path that could be examined, so a missing one does not name the
        // project. "mix.wav" gives "mix", while a data file keeps its extension.
        if (plan.name_.empty())
            plan.name_ = rule ? base.substr(0, base.size() - std::strlen(rule->extension)) : base;
        if (!rule) {
            data = true;
            if (S_ISDIR(st.st_mode))
                walker.entry(path, "");
            else
                walker.entry(path, base);
            continue;
        }
        // Thrown at once instead of collected, and with the status of a failed job, since the
        // server and not the path is the obstacle.
        if (!features.has(rule->feature))
            throw ClientError(ExitJobFailed, "cannot burn " + path + ": " + rule->missing);
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            walker.problem(path + ": " + std::strerror(errno));
            continue;
        }
        ::close(fd);
        (std::strcmp(rule->type, "iso") == 0 ? image : audio) = true;
        // name stays empty, as a track has no place in a data track's tree; the position in the
        // list gives its order.
        UploadItem item;
        item.kind = UploadItem::Track;
        item.source = path;
        item.trackType = rule->type;
        item.size = st.st_size;
        item.mtime = st.st_mtime;
        plan.items_.push_back(item);
    }
    if (!walker.problems().empty())
        throw ClientError(ExitUsage, problemList(walker.problems()));
    // Counts kinds, not paths: ten audio files make one kind, a folder and one audio file make
    // two.
    int kinds = (data ? 1 : 0) + (image ? 1 : 0) + (audio ? 1 : 0);
    if (kinds > 1)
        throw ClientError(ExitUsage,
            "cannot burn: a disc is made of files and folders, of one image, or of audio "
            "tracks; the paths given mix them");
    if (image && plan.items_.size() > 1)
        throw ClientError(ExitUsage, "cannot burn: give one image at a time");
    plan.kind_ = image ? Image : audio ? Audio : Data;
    for (const UploadItem& item : plan.items_) {
        if (item.kind == UploadItem::Directory)
            continue;
        plan.files_++;
        plan.bytes_ += item.size;
        // Rounded per file and then added, so three files of 1 byte count as 3 KB, not 1.
        plan.kilobytes_ += kilobytesOf(item.size);
    }
    // A data project may hold only empty files or subfolders, but an image or audio project needs
    // at least one byte. An empty folder given alone yields no items and is refused.
    if (plan.items_.empty() || (plan.bytes_ == 0 && plan.kind_ != Data))
        throw ClientError(ExitUsage, "cannot burn: nothing to write");
    // 700 MB becomes 716800 KB, the unit of kilobytes_. A limit of 0 switches the check off.
    long long limitKB = features.maxMBPerProject * 1024;
    // Audio is converted on the server and may grow; only its own size is known here.
    if (limitKB > 0 && plan.kilobytes_ > limitKB)
        throw ClientError(ExitJobFailed,
            "cannot burn: the project holds " + Format::bytes(plan.bytes_) +
                ", more than the server's limit of " + Format::count(features.maxMBPerProject) +
                " MB per project");
    return plan;
}

namespace {

const long long SectorBytes = 2048;

// The last part of a name inside the data track and the folder it is in.
std::pair<std::string, std::string> folderAndLeaf(const std::string& name)
{
    // "a/b/c.txt" splits into "a/b" and "c.txt"; a name without a slash belongs to the top folder,
    // written as "".
    size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return {"", name};
    return {name.substr(0, slash), name.substr(slash + 1)};
}

// The name as Joliet keeps it: its first JolietLength characters (UCS-2 units: a
// character beyond the basic plane takes two). A byte that is no UTF-8 counts as one.
std::string jolietName(const std::string& leaf, size_t limit)
{
    size_t units = 0, at = 0;
    while (at < leaf.size()) {
        unsigned char c = static_cast<unsigned char>(leaf[at]);
        // The first byte of a UTF-8 character tells its length; a stray continuation byte falls
        // through to 1.
        size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // A character cut off by the end of the name is counted byte by byte, which keeps at from
        // passing the end.
        if (at + length > leaf.size())
            length = 1;
        size_t need = length == 4 ? 2 : 1;
        // A character is kept whole or not at all. With 63 of 64 units used, one that needs two is
        // left out and the result has 63.
        if (units + need > limit)
            break;
        units += need;
        at += length;
    }
    return leaf.substr(0, at);
}

} // namespace

long long UploadPlan::discBytes() const
{
    long long total = 0;
    for (const UploadItem& item : items_) {
        if (item.kind == UploadItem::Directory)
            continue;
        // Each file is rounded up by itself: 1 byte takes 2048, 2049 bytes take 4096 and an empty
        // file none.
        total +=
            kind_ == Data ? (item.size + SectorBytes - 1) / SectorBytes * SectorBytes : item.size;
    }
    return total;
}

std::vector<std::pair<std::string, std::string>> UploadPlan::jolietClashes() const
{
    std::vector<std::pair<std::string, std::string>> clashes;
    if (kind_ != Data)
        return clashes;
    // Per folder, the first name seen with each Joliet form.
    std::map<std::pair<std::string, std::string>, std::string> seen;
    for (const UploadItem& item : items_) {
        std::pair<std::string, std::string> place = folderAndLeaf(item.name);
        std::string joliet = jolietName(place.second, JolietLength);
        // emplace leaves an existing entry alone, so the first name stays the reference: if A, B
        // and C share a form, the pairs are A with B and A with C.
        auto found = seen.emplace(std::make_pair(place.first, joliet), item.name);
        // The same full name twice, as when two merged folders both hold "a.txt", is not reported
        // as a clash.
        if (!found.second && found.first->second != item.name)
            clashes.emplace_back(found.first->second, item.name);
    }
    return clashes;
}

std::vector<std::string> UploadPlan::jolietCut() const
{
    std::vector<std::string> cut;
    if (kind_ != Data)
        return cut;
    for (const UploadItem& item : items_) {
        std::string leaf = folderAndLeaf(item.name).second;
        // A last part of exactly 64 units comes back unchanged and is not listed; one of 65 is, by
        // its full name. Names that clash can appear here too.
        if (jolietName(leaf, JolietLength) != leaf)
            cut.push_back(item.name);
    }
    return cut;
}
