// A drive opened by one tool run: its lock, its state, repair after a killed run.
#include "LockedDrive.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "SimError.h"

namespace {
std::string readFile(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw new SimError("cannot read " + path + ": " + std::strerror(errno), 255);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}
} // namespace

LockedDrive::LockedDrive(const MachineRoom& room, int index, bool exclusive)
    : room_(room), index_(index), lockFd_(-1)
{
    if (index < 0 || index >= room.driveCount())
        throw new SimError("no drive " + std::to_string(index), 255);
    std::string lockPath = room.drivePath(index) + "/lock";
    lockFd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd_ < 0)
        throw new SimError("cannot open " + lockPath + ": " + std::strerror(errno), 255);
    while (flock(lockFd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
    try {
        drive_ = Drive::parse(readFile(room.drivePath(index) + "/state"));
    } catch (SimError*) {
        close(lockFd_);
        throw;
    }
    if (drive_.pendingWrite_ >= 0) {
        // The run that wrote was killed (its lock went with it): the session it was adding
        // never made it into the state. A write-once disc keeps the burnt, unfinished area.
        if (drive_.hasMedium_ && !drive_.medium_.erasable())
            drive_.medium_.damaged_ = true;
        drive_.pendingWrite_ = -1;
        if (exclusive)
            save();
    }
}

LockedDrive::~LockedDrive()
{
    if (lockFd_ >= 0)
        close(lockFd_);
}

void LockedDrive::save()
{
    std::string path = room_.drivePath(index_) + "/state";
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw new SimError("cannot write " + tmp + ": " + std::strerror(errno), 255);
    std::string text = drive_.serialize();
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0)
        throw new SimError("cannot write " + path, 255);
}

void LockedDrive::openTrayUnderReader()
{
    // flock converts the lock in place; another run may get in between, so the state is
    // read again under the exclusive lock.
    while (flock(lockFd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    drive_ = Drive::parse(readFile(room_.drivePath(index_) + "/state"));
    drive_.trayOpen_ = true;
    drive_.fault_ = "none";
    save();
    while (flock(lockFd_, LOCK_SH) != 0 && errno == EINTR) {
    }
}

void LockedDrive::insertMedium(const Medium& medium)
{
    room_.clearDisc(index_);
    drive_.medium_ = medium;
    drive_.hasMedium_ = true;
    drive_.trayOpen_ = false;
    drive_.swapPending_ = false;
}

void LockedDrive::applyAutoload(bool loadCommand)
{
    if (drive_.autoload_ == "off")
        return;
    bool feed = false;
    if (drive_.trayOpen_)
        feed = !loadCommand;
    else if (!drive_.hasMedium_)
        feed = true;
    if (feed) {
        // The disc the loader takes off the tray goes onto the output stack, so that
        // every disc a job wrote can still be looked at.
        if (drive_.hasMedium_ && !drive_.medium_.isBlank())
            room_.stackOutput(index_, drive_);
        insertMedium(Medium::blank(drive_.autoload_, 0));
        save();
    }
}
