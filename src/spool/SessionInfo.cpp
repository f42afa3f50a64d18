// The info file of a session directory: read, written through a rename, rebuilt.
#include "spool/SessionInfo.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/SystemHelpers.h"
#include "spool/Store.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const SessionInfo::TemporaryName = "Pyxserver.info.new";

namespace {

const int InfoLineBytes = 1024;
// How often a read of the info file is repeated while two reads in a row differ.
const int StableReadTries = 8;
const size_t MaxInfoBytes = 65536;

// The value of an info-file line read as the configuration file's lines are: decimal
// digits with an optional sign; anything else reads as 0.
int parseValue(const char* text)
{
    return static_cast<int>(strtol(text, nullptr, 10));
}

// The number of a track entry ("track" and at least one digit), else 0.
int trackNumber(const char* name)
{
    if (strncmp(name, "track", 5) != 0 || !isdigit(static_cast<unsigned char>(name[5])))
        return 0;
    long n = strtol(name + 5, nullptr, 10);
    return n > 0 && n <= INT_MAX ? static_cast<int>(n) : 0;
}

int64_t kilobytes(int64_t bytes)
{
    return bytes <= 0 ? 0 : (bytes + 1023) / 1024;
}

struct Tally {
    int64_t files = 0;
    int64_t kilobytes = 0;
};

// Counts the files, links and KB below a data track directory, never following links.
void tallyTree(const std::string& dir, Tally& tally)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            tallyTree(path, tally);
        } else if (S_ISLNK(st.st_mode)) {
            tally.files++;
        } else if (S_ISREG(st.st_mode)) {
            tally.files++;
            tally.kilobytes += kilobytes(st.st_size);
        }
    }
    closedir(d);
}

int clampToInt(int64_t n)
{
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

std::string infoPath(const char* dir, const char* name)
{
    return std::string(dir) + "/" + name;
}

void logFailure(const std::string& what, const std::string& path, int error)
{
    std::string line = "SessionInfo: cannot " + what + " " + path + ": " + strerror(error);
    Log::instance().log(1, line.c_str());
}

// The file behind fd from its start, at most MaxInfoBytes of it: a file of the three
// lines is far smaller, and whatever lies past that (a link to a device, say) is not
// read without end.
std::string readAll(int fd)
{
    std::string text;
    char chunk[4096];
    off_t at = 0;
    while (text.size() < MaxInfoBytes) {
        ssize_t n = pread(fd, chunk, std::min(sizeof chunk, MaxInfoBytes - text.size()), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(chunk, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

} // namespace

bool SessionInfo::read(const char* dir, SessionInfo& info)
{
    std::string path = infoPath(dir, Store::InfoFileName);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The session that owns the file may be writing it in place right now: a read that
    // met the write shows digits of both, two alike do not.
    std::string text = readAll(fd);
    for (int tries = 0; tries < StableReadTries; tries++) {
        std::string again = readAll(fd);
        bool stable = again == text;
        text.swap(again);
        if (stable)
            break;
    }
    close(fd);
    char line[InfoLineBytes];
    size_t at = 0;
    // Lines as fgets would cut them: through their end, at most InfoLineBytes - 1 bytes.
    while (at < text.size()) {
        size_t take = std::min(text.size() - at, sizeof line - 1);
        const void* nl = memchr(text.data() + at, '\n', take);
        if (nl)
            take = static_cast<size_t>(static_cast<const char*>(nl) - (text.data() + at)) + 1;
        memcpy(line, text.data() + at, take);
        line[take] = 0;
        at += take;
        // Every line is written with its end: one without is a write cut short.
        bool ended = strchr(line, '\n') != nullptr;
        if (line[0] == '#' || !ended)
            continue;
        int k = 0;
        while (line[k] && line[k] != ' ' && line[k] != '\t' && line[k] != '=' && line[k] != '\n' &&
            line[k] != '\r')
            k++;
        char* value = line + k;
        while (*value == ' ' || *value == '\t' || *value == '=')
            value++;
        int end = static_cast<int>(strlen(value));
        while (end > 0 &&
            (value[end - 1] == '\n' || value[end - 1] == '\r' || value[end - 1] == ' ' ||
                value[end - 1] == '\t'))
            value[--end] = 0;
        line[k] = 0;
        if (*value == 0 ||
            !(isdigit(static_cast<unsigned char>(*value)) || *value == '-' || *value == '+'))
            continue;
        if (strcasecmp(line, "sizeInKBytes") == 0)
            info.sizeInKBytes = parseValue(value);
        else if (strcasecmp(line, "files") == 0)
            info.files = parseValue(value);
        else if (strcasecmp(line, "tracks") == 0)
            info.tracks = parseValue(value);
    }
    Log::instance().logf3("read previous session: files=%d, tracks=%d, size_KB=%d", info.files,
        info.tracks, info.sizeInKBytes);
    return true;
}

SessionInfo SessionInfo::load(const char* dir, bool writeBack)
{
    SessionInfo info;
    info.files = info.tracks = info.sizeInKBytes = Missing;
    read(dir, info);
    bool whole = info.files >= 0 && info.tracks >= 0 && info.sizeInKBytes >= 0;
    int highest;
    if (whole) {
        highest = highestTrack(dir);
    } else {
        // What the file does name is kept: it was true when it was written.
        SessionInfo found = rebuild(dir);
        if (info.files < 0)
            info.files = found.files;
        if (info.sizeInKBytes < 0)
            info.sizeInKBytes = found.sizeInKBytes;
        if (info.tracks < 0)
            info.tracks = found.tracks;
        highest = found.tracks;
        char line[512];
        snprintf(line, sizeof line,
            "SessionInfo: the info file of %.300s is missing or incomplete; rebuilt from the "
            "directory: files=%d, tracks=%d, size_KB=%d",
            dir, info.files, highest > info.tracks ? highest : info.tracks, info.sizeInKBytes);
        Log::instance().log(1, line);
    }
    // A crash between making a track and recording it leaves the track on disk: the
    // next track must not take its number, or it would be deleted as a leftover.
    bool raised = highest > info.tracks;
    if (raised) {
        if (whole) {
            char line[512];
            snprintf(line, sizeof line,
                "SessionInfo: %.300s holds track %d, its info file %d tracks", dir, highest,
                info.tracks);
            Log::instance().log(1, line);
        }
        info.tracks = highest;
    }
    if (writeBack && (!whole || raised))
        info.write(dir);
    return info;
}

SessionInfo SessionInfo::rebuild(const char* dir)
{
    DIR* d = opendir(dir);
    if (!d)
        throw new Exception("internal error: Cannot read sessionInfo.");
    SessionInfo info;
    Tally tally;
    while (struct dirent* e = readdir(d)) {
        int number = trackNumber(e->d_name);
        if (number == 0)
            continue;
        if (number > info.tracks)
            info.tracks = number;
        std::string path = infoPath(dir, e->d_name);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            tallyTree(path, tally);
        else if (S_ISREG(st.st_mode))
            tally.kilobytes += kilobytes(st.st_size);
    }
    closedir(d);
    info.files = clampToInt(tally.files);
    info.sizeInKBytes = clampToInt(tally.kilobytes);
    return info;
}

int SessionInfo::highestTrack(const char* dir)
{
    DIR* d = opendir(dir);
    if (!d)
        return 0;
    int highest = 0;
    while (struct dirent* e = readdir(d)) {
        int number = trackNumber(e->d_name);
        if (number > highest)
            highest = number;
    }
    closedir(d);
    return highest;
}

std::string SessionInfo::text() const
{
    char text[128];
    int length = snprintf(
        text, sizeof text, "sizeInKBytes=%d\nfiles=%d\ntracks=%d\n", sizeInKBytes, files, tracks);
    return std::string(text, static_cast<size_t>(length));
}

bool SessionInfo::write(const char* dir) const
{
    std::string content = text();
    std::string temporary = infoPath(dir, TemporaryName);
    std::string final = infoPath(dir, Store::InfoFileName);
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        logFailure("create", temporary, errno);
        return false;
    }
    switch (replaceThroughNewFile(fd, temporary.c_str(), final.c_str(), content, false)) {
    case ReplaceStep::Done:
        return true;
    case ReplaceStep::Close:
        logFailure("close", temporary, errno);
        return false;
    case ReplaceStep::Rename:
        logFailure("rename", temporary, errno);
        return false;
    default:
        logFailure("write", temporary, errno);
        return false;
    }
}

SessionInfoFile::SessionInfoFile(const char* dir)
    : dir_(dir), fd_(-1), length_(0), known_(false) { }

SessionInfoFile::~SessionInfoFile()
{
    if (fd_ >= 0)
        close(fd_);
}

bool SessionInfoFile::openInPlace()
{
    std::string path = infoPath(dir_.c_str(), Store::InfoFileName);
    fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        length_ = static_cast<long long>(st.st_size);
        return true;
    }
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    return false;
}

bool SessionInfoFile::update(const SessionInfo& info)
{
    if (known_ && info == written_)
        return true;
    std::string text = info.text();
    long long length = static_cast<long long>(text.size());
    // A file removed under the session (nothing links to it any more) is made anew.
    struct stat st;
    if (fd_ >= 0 && (fstat(fd_, &st) != 0 || st.st_nlink == 0)) {
        close(fd_);
        fd_ = -1;
    }
    if ((fd_ >= 0 || openInPlace()) && length >= length_) {
        ssize_t n;
        do {
            n = pwrite(fd_, text.data(), text.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(length)) {
            length_ = length;
            written_ = info;
            known_ = true;
            return true;
        }
        // A short write left the start of the new text over the old one; the whole
        // file written below mends it.
        logFailure("rewrite", infoPath(dir_.c_str(), Store::InfoFileName), n < 0 ? errno : ENOSPC);
    }
    return replace(info);
}

bool SessionInfoFile::replace(const SessionInfo& info)
{
    // After the rename the descriptor would name the old file.
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    known_ = info.write(dir_.c_str());
    if (known_)
        written_ = info;
    return known_;
}
