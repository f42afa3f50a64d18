// The virtual machine room: the state directory, its drives, and how tools name them.
#include "MachineRoom.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Output.h"
#include "SimError.h"

namespace {
// Drive indices run from 0 to 63: driveCount() stops counting here, addDrive() refuses at this
// count, and reset() sweeps the same range.
const int kMaxDrives = 64;

// Creates each leading part of the path from the top down, since mkdir makes one level at a time.
// For "/a/b" the search starts past the leading slash, so the parts are "/a" and then "/a/b"; the
// last one comes when find returns npos, which also ends the loop.
void makeDirectories(const std::string& path)
{
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        // A part that is already there is accepted, so repeated calls and tools starting at the
        // same moment do not fail.
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            throw new SimError("cannot create " + partial + ": " + std::strerror(errno), 255);
    }
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Reads a whole number from `text` starting at `pos`; -1 when there is none.
long readNumber(const std::string& text, size_t& pos)
{
    size_t start = pos;
    long value = 0;
    // At most six digits are taken, so the value stays below 1000000 and the arithmetic on it
    // cannot overflow an int. A seventh digit is left at pos, where the callers expect a comma or
    // the end, and so they reject the text.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 6) {
        value = value * 10 + (text[pos] - '0');
        pos++;
    }
    return pos == start ? -1 : value;
}

// The index behind "b,t,l"; -1 when the text has another shape.
int indexOfAddress(const std::string& text)
{
    size_t pos = 0;
    long bus = readNumber(text, pos);
    if (bus < 0 || pos >= text.size() || text[pos] != ',')
        return -1;
    pos++;
    long target = readNumber(text, pos);
    if (target < 0 || target > 7 || pos >= text.size() || text[pos] != ',')
        return -1;
    pos++;
    long lun = readNumber(text, pos);
    if (lun != 0 || pos != text.size())
        return -1;
    // Eight targets per bus: "1,2,0" gives 1 * 8 + 2 = drive 10. Only lun 0 gets this far.
    return static_cast<int>(bus * 8 + target);
}

// The N of prefix + N; -1 otherwise.
int indexAfter(const std::string& text, const char* prefix)
{
    size_t length = std::strlen(prefix);
    if (text.compare(0, length, prefix) != 0)
        return -1;
    size_t pos = length;
    long value = readNumber(text, pos);
    // The number must reach the end of the text: "/dev/sr3" gives 3 and "/dev/sr3x" gives -1. A
    // bare prefix also gives -1, passed on from readNumber().
    return pos == text.size() ? static_cast<int>(value) : -1;
}

// Writes the state file of drive into folder (a new file renamed over the old one).
void writeState(const std::string& folder, const Drive& drive)
{
    std::string tmp = folder + "/state.tmp";
    FILE* file = std::fopen(tmp.c_str(), "w");
    if (file == nullptr)
        throw new SimError("cannot write " + tmp + ": " + std::strerror(errno), 255);
    std::string text = drive.serialize();
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Buffered data may only reach the disk in fclose, so its result counts too. The rename is
    // tried only after a complete write; on failure the old state stays in place.
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), (folder + "/state").c_str()) != 0)
        throw new SimError("cannot write " + folder + "/state", 255);
}

// Holds the room lock for a scope.
class RoomLock {
public:
    // Blocks until the lock is free. Closing the descriptor in the destructor releases it, which
    // is why copies are forbidden: a second object would close the same descriptor again.
    explicit RoomLock(const std::string& dir)
    {
        fd_ = open((dir + "/room.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw new SimError("cannot open " + dir + "/room.lock: " + std::strerror(errno), 255);
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~RoomLock() { close(fd_); }
    RoomLock(const RoomLock&) = delete;
    RoomLock& operator=(const RoomLock&) = delete;

private:
    int fd_;
};
} // namespace

MachineRoom::MachineRoom()
{
    const char* dir = std::getenv("PYXSIM_DIR");
    // An empty variable counts as unset. Trailing slashes are then dropped, except that a lone "/"
    // is kept.
    dir_ = dir != nullptr && *dir != '\0' ? dir : "/var/Pyxserver/sim";
    while (dir_.size() > 1 && dir_.back() == '/')
        dir_.pop_back();
    makeDirectories(dir_);
}

MachineRoom::MachineRoom(const std::string& dir) : dir_(dir)
{
    makeDirectories(dir_);
}

std::string MachineRoom::drivePath(int index) const
{
    return dir_ + "/drive" + std::to_string(index);
}

std::string MachineRoom::discImagePath(int index) const
{
    return drivePath(index) + "/disc.img";
}

std::string MachineRoom::audioPath(int index, int trackNumber) const
{
    return drivePath(index) + Output::format("/audio%02d.pcm", trackNumber);
}

int MachineRoom::driveCount() const
{
    int count = 0;
    // Counting ends at the first gap: with state files in drive0 and drive2 only, the result is 1.
    // Every index below the count therefore has a state file.
    while (count < kMaxDrives && exists(drivePath(count) + "/state"))
        count++;
    return count;
}

int MachineRoom::addDrive(const Drive& drive)
{
    // The lock covers both choosing the index and writing the state, so two runs adding drives
    // cannot pick the same one. The state comes last because it is what makes driveCount() see the
    // drive.
    RoomLock lock(dir_);
    int index = driveCount();
    if (index >= kMaxDrives)
        throw new SimError("too many drives", 255);
    std::string path = drivePath(index);
    makeDirectories(path);
    writeState(path, drive);
    return index;
}

namespace {
// The state file at path, parsed; throws SimError* with `missing` when it cannot be read.
Drive readState(const std::string& path, const std::string& missing)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        throw new SimError(missing, 255);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return Drive::parse(text);
}

bool isAudioFile(const std::string& name)
{
    // "audio" and ".pcm" make nine characters, so a longer name has at least one character between
    // them.
    return name.compare(0, 5, "audio") == 0 && name.size() > 9 &&
        name.compare(name.size() - 4, 4, ".pcm") == 0;
}

// Removes the disc files (disc.img, audio*.pcm) in folder `path`.
void removeDiscFiles(const std::string& path)
{
    // The result is ignored because a disc may have no image. A missing folder is accepted as
    // well: stackOutput() calls this before it creates its folder.
    unlink((path + "/disc.img").c_str());
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (isAudioFile(name))
            unlink((path + "/" + name).c_str());
    }
    closedir(dir);
}
} // namespace

void MachineRoom::clearDisc(int index) const
{
    removeDiscFiles(drivePath(index));
}

Drive MachineRoom::peek(int index) const
{
    return readState(drivePath(index) + "/state", "no drive " + std::to_string(index));
}

std::string MachineRoom::outputPath(int index, int k) const
{
    return drivePath(index) + "/out" + std::to_string(k);
}

int MachineRoom::outputCount(int index) const
{
    int count = 0;
    while (exists(outputPath(index, count + 1) + "/state"))
        count++;
    return count;
}

void MachineRoom::stackOutput(int index, const Drive& drive) const
{
    // The next free place is the first one without a state file. It may still hold disc files from
    // an attempt that broke off, so these are removed before the new ones move in.
    std::string out = outputPath(index, outputCount(index) + 1);
    removeDiscFiles(out);
    makeDirectories(out);
    std::string from = drivePath(index);
    if (exists(discImagePath(index)) &&
        std::rename(discImagePath(index).c_str(), (out + "/disc.img").c_str()) != 0)
        throw new SimError(
            "cannot keep the disc taken out in " + out + ": " + std::strerror(errno), 255);
    for (const Track& t : drive.medium_.allTracks()) {
        if (!t.audio)
            continue;
        std::string pcm = audioPath(index, t.number);
        // The part of the path after the drive's folder is reused: ".../drive0/audio03.pcm" moves
        // to ".../drive0/out1/audio03.pcm".
        if (exists(pcm) && std::rename(pcm.c_str(), (out + pcm.substr(from.size())).c_str()) != 0)
            throw new SimError(
                "cannot keep the disc taken out in " + out + ": " + std::strerror(errno), 255);
    }
    // Changes go into a copy, so the caller's drive is untouched. The kept disc lies on an open
    // tray with no autoloader and no write pending (-1), so nothing later treats it as an
    // interrupted write.
    Drive kept = drive;
    kept.trayOpen_ = true;
    kept.autoload_ = "off";
    kept.pendingWrite_ = -1;
    // The state last: a folder without it is not on the stack, and the next disc taken out
    // takes its place.
    writeState(out, kept);
}

Drive MachineRoom::peekOutput(int index, int k) const
{
    return readState(outputPath(index, k) + "/state",
        "drive " + std::to_string(index) + " took out no disc " + std::to_string(k));
}

void MachineRoom::reset()
{
    RoomLock lock(dir_);
    // Goes through the whole range instead of stopping at driveCount(), so folders behind a gap or
    // without a state file are removed too.
    for (int index = 0; index < kMaxDrives; index++) {
        std::string path = drivePath(index);
        if (!exists(path))
            continue;
        clearDisc(index);
        // Tests for the folder, not its state file, so a half-filled place on the stack is cleared
        // as well. These folders must go first, as rmdir only removes an empty folder.
        for (int k = 1; exists(outputPath(index, k)); k++) {
            std::string out = outputPath(index, k);
            removeDiscFiles(out);
            for (const char* name : {"state", "state.tmp"})
                unlink((out + "/" + name).c_str());
            rmdir(out.c_str());
        }
        for (const char* name : {"state", "state.tmp", "lock"})
            unlink((path + "/" + name).c_str());
        rmdir(path.c_str());
    }
}

int MachineRoom::resolveDevice(const std::string& device) const
{
    int index = -1;
    std::string address = device;
    for (const char* prefix : {"ATAPI:", "ATA:"}) {
        size_t length = std::strlen(prefix);
        if (address.compare(0, length, prefix) == 0)
            address = address.substr(length);
    }
    // Only the address form is tried without its prefix; the two device forms below are matched
    // against the full text.
    index = indexOfAddress(address);
    if (index < 0)
        index = indexAfter(device, "/dev/scd");
    if (index < 0)
        index = indexAfter(device, "/dev/sr");
    // A well-formed name can still miss: "/dev/sr5" in a room of two drives gives -1.
    if (index < 0 || index >= driveCount())
        return -1;
    return index;
}
