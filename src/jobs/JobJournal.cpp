// The job journal's files.
#include "jobs/JobJournal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps one file per job in a folder, "N.job", beside a file "last" with the last job number.
// Writes go through replaceFile, so a reader finds either the old or the new content whole. load
// reads the folder back, drops half-made replacements and renames unusable job files to "N.bad".
// prune deletes ended jobs by count and age, and numberOf decides which names belong to the
// journal.
bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than offered, so each round continues at done; an interrupted
        // call is simply repeated.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

// Writes text to path through path + ".new", synced, and a rename; the folder is
// synced after, so the rename outlives a crash.
bool replaceFile(const std::string& dir, const std::string& path, const std::string& text)
{
    std::string fresh = path + ".new";
    int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0)
        return false;
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an empty or partial file.
    bool ok = writeAll(fd, text) && fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is closed even when the write has
    // failed, and its own error still counts as a failure.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(fresh.c_str(), path.c_str()) != 0) {
        unlink(fresh.c_str());
        return false;
    }
    int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

// The whole file at path, when it is a regular file (not a link) of at most max
// bytes; why tells what else it is.
bool readFile(const std::string& path, long max, std::string* text, std::string* why)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the fstat below
    // then turns such a file away.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        *why = errno == ELOOP ? "a link" : std::string("cannot be opened: ") + strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *why = "not a regular file";
        return false;
    }
    if (st.st_size > max) {
        close(fd);
        *why = "too long";
        return false;
    }
    text->clear();
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            *why = "cannot be read";
            return false;
        }
        if (n == 0)
            break;
        text->append(buffer, (size_t)n);
        // Checked again while reading, as the file may have grown since fstat. With max 64, 64
        // bytes pass and 65 are too long.
        if ((long)text->size() > max) {
            close(fd);
            *why = "too long";
            return false;
        }
    }
    close(fd);
    return true;
}

// The number of a name "N" + suffix exactly (N a positive decimal without sign or
// leading zero), else 0.
int numberOf(const char* name, const char* suffix)
{
    // With suffix ".job", "12.job" gives 12, while "012.job", ".job" and "12.job.new" give 0. As 0
    // is no valid number, it serves as "not ours".
    size_t length = std::strlen(name), tail = std::strlen(suffix);
    if (length <= tail || std::strcmp(name + length - tail, suffix) != 0)
        return 0;
    if (name[0] < '1' || name[0] > '9')
        return 0;
    long long n = 0;
    for (size_t i = 0; i < length - tail; i++) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        n = n * 10 + (name[i] - '0');
        // Testing after each digit stops a long name before n itself can overflow.
        if (n > INT_MAX)
            return 0;
    }
    return (int)n;
}

} // namespace

std::string JobJournal::path(int number, const char* suffix) const
{
    return dir_ + "/" + std::to_string(number) + suffix;
}

std::string JobJournal::problem() const
{
    struct stat st;
    if (dir_.empty() || stat(dir_.c_str(), &st) != 0)
        return "does not exist";
    if (!S_ISDIR(st.st_mode))
        return "is not a folder";
    if (access(dir_.c_str(), W_OK | X_OK) != 0)
        return "is not writable";
    return "";
}

bool JobJournal::write(const JobRecord& record)
{
    return replaceFile(dir_, path(record.number, ".job"), record.toText());
}

int JobJournal::lastNumber() const
{
    std::string text, why;
    // A missing, unreadable or overlong file counts as 0, the same as no number yet.
    if (!readFile(dir_ + "/last", 64, &text, &why))
        return 0;
    long n = std::strtol(text.c_str(), nullptr, 10);
    // INT_MAX is refused too, so adding 1 to the result cannot overflow an int.
    return n > 0 && n < INT_MAX ? (int)n : 0;
}

bool JobJournal::setLastNumber(int number)
{
    return replaceFile(dir_, dir_ + "/last", std::to_string(number) + "\n");
}

std::vector<JobRecord> JobJournal::load(
    const std::function<void(const std::string&)>& report, int* highest)
{
    std::vector<JobRecord> records;
    *highest = 0;
    DIR* folder = opendir(dir_.c_str());
    if (!folder)
        return records;
    std::vector<std::string> names;
    // The names are collected first because the loop below removes and renames entries, and
    // readdir does not promise what it returns for a folder that changes under it.
    while (struct dirent* entry = readdir(folder))
        names.push_back(entry->d_name);
    closedir(folder);
    for (const std::string& name : names) {
        if (numberOf(name.c_str(), ".job.new") > 0) {
            // A replacement cut short; the file it was to replace is still whole.
            unlink((dir_ + "/" + name).c_str());
            continue;
        }
        // Files set aside still count towards highest, so a number is not lost from it when its
        // job file turned out unreadable.
        int bad = numberOf(name.c_str(), ".bad");
        if (bad > *highest)
            *highest = bad;
        int number = numberOf(name.c_str(), ".job");
        if (number == 0)
            continue;
        if (number > *highest)
            *highest = number;
        std::string file = dir_ + "/" + name, text, why;
        JobRecord record;
        // The tests run in this order, and a failing read or parse is expected to fill why. An
        // empty why below therefore means that the number inside differs from the name, as when
        // "7.job" holds 8.
        if (readFile(file, MaxFileBytes, &text, &why) && JobRecord::fromText(text, &record, &why) &&
            record.number == number) {
            records.push_back(record);
            continue;
        }
        if (why.empty())
            why = "holds the number " + std::to_string(record.number);
        // A record refused for its version stays under its name, and its number has already been
        // counted in highest.
        if (why.compare(0, 8, "version ") == 0) {
            report("job file " + file + " left alone: " + why);
            continue;
        }
        std::string aside = path(number, ".bad");
        // "7.job" becomes "7.bad"; rename replaces a "7.bad" that is already there.
        if (rename(file.c_str(), aside.c_str()) == 0)
            report("job file " + file + " moved to " + aside + ": " + why);
        else
            report("job file " + file + " cannot be moved aside (" + strerror(errno) + "): " + why);
    }
    return records;
}

std::vector<int> JobJournal::prune(const std::vector<JobRecord>& records, long long now)
{
    std::vector<const JobRecord*> finished;
    for (const JobRecord& r : records)
        if (r.isEnded())
            finished.push_back(&r);
    // Highest number first, so the index in the loop below tells how many newer finished jobs
    // there are.
    std::sort(finished.begin(), finished.end(),
        [](const JobRecord* a, const JobRecord* b) { return a->number > b->number; });
    std::vector<int> removed;
    long long oldest = now - (long long)KeepDays * 24 * 3600;
    for (size_t i = 0; i < finished.size(); i++) {
        // A job stays when it is both among the first KeepFinished and young enough; failing
        // either test removes it. Jobs that have not ended are not in this list and are left
        // alone.
        if (i < (size_t)KeepFinished && finished[i]->ended >= oldest)
            continue;
        // A file that is already gone counts as removed, so the caller hears of its number too;
        // after other errors the number is left out.
        if (unlink(path(finished[i]->number, ".job").c_str()) == 0 || errno == ENOENT)
            removed.push_back(finished[i]->number);
    }
    return removed;
}
