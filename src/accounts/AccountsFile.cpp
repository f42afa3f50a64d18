// The accounts file under the shared lock: waiting for the lock, reading, replacing.
#include "accounts/AccountsFile.h"

#include "foundation/Log.h"
#include "foundation/SystemHelpers.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The holder of the lock keeps it for one read and one rewrite of a small file, so a
// short poll finds it free soon; the pause grows so that a long wait costs little.
const int FirstPauseMicros = 500;
const int LongestPauseMicros = 20000;

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

AccountsFile::AccountsFile(const String& path) : path_(path)
{
    newPath_.take(String::EMPTY + path_ + ".new");
}

AccountsFile::~AccountsFile()
{
    if (fd_ >= 0)
        close(fd_);
}

AccountsFile::LockResult AccountsFile::lock(int waitMilliseconds)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    for (;;) {
        fd_ = open(path_.cText(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            return CannotOpen;
        int pause = FirstPauseMicros;
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
                close(fd_);
                fd_ = -1;
                return CannotLock;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(pause));
            pause = pause * 2 < LongestPauseMicros ? pause * 2 : LongestPauseMicros;
        }
        struct stat locked, named;
        if (fstat(fd_, &locked) != 0 || stat(path_.cText(), &named) != 0) {
            close(fd_);
            fd_ = -1;
            return CannotOpen;
        }
        if (sameFile(locked, named))
            return Locked;
        // The holder before us renamed a new file over the one we waited for.
        close(fd_);
        fd_ = -1;
    }
}

bool AccountsFile::read(std::string& text) const
{
    text.clear();
    // From the start, whatever was read before on the descriptor.
    if (lseek(fd_, 0, SEEK_SET) < 0 || !readAll(fd_, text)) {
        logFailure("cannot read", path_);
        return false;
    }
    return true;
}

bool AccountsFile::replace(const std::string& text)
{
    struct stat old;
    if (fstat(fd_, &old) != 0) {
        logFailure("cannot stat", path_);
        return false;
    }
    if (unlink(newPath_.cText()) != 0 && errno != ENOENT) {
        logFailure("cannot remove the stale", newPath_);
        return false;
    }
    int out = open(newPath_.cText(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        logFailure("cannot create", newPath_);
        return false;
    }
    const char* failed = nullptr;
    struct stat made;
    if (fstat(out, &made) != 0)
        failed = "cannot stat";
    else if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        fchown(out, old.st_uid, old.st_gid) != 0)
        failed = "cannot give the owner and group of the old file to";
    else if (fchmod(out, old.st_mode & 07777) != 0)
        failed = "cannot give the mode of the old file to";
    if (failed) {
        logFailure(failed, newPath_);
        close(out);
        unlink(newPath_.cText());
        return false;
    }
    switch (replaceThroughNewFile(out, newPath_.cText(), path_.cText(), text, true)) {
    case ReplaceStep::Done:
        break;
    case ReplaceStep::Write:
        logFailure("cannot write", newPath_);
        return false;
    case ReplaceStep::Flush:
        logFailure("cannot flush", newPath_);
        return false;
    case ReplaceStep::Close:
        logFailure("cannot close", newPath_);
        return false;
    case ReplaceStep::Rename:
        logFailure("cannot rename the new file over", path_);
        return false;
    }
    // The change is in place and whole; a failure here only leaves the rename less sure
    // to survive a power cut, so it is logged and not reported as a failed change.
    const std::string path = path_.cText();
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
        : slash == 0                                      ? "/"
                                                          : path.substr(0, slash);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0)
        logFailure("cannot flush the folder of", path_);
    if (dir >= 0)
        close(dir);
    return true;
}

void AccountsFile::logFailure(const char* what, const String& file) const
{
    const char* reason = strerror(errno);
    Log::instance().log(1, String::EMPTY + "Accounts file: " + what + " " + file + ": " + reason);
}
