// The virtual machine room: the state directory, its drives, and how tools name them.
#pragma once

#include <string>

#include "Drive.h"

// Layout under the state directory: "room.lock" (taken while drives are added or the room
// is reset) and one folder "drive" + N per drive holding "state" (the drive, replaced
// atomically), "lock" (the drive's lock), "disc.img" (the disc's data blocks at their
// addresses, a sparse file) and "audio" + NN + ".pcm" (the PCM data of audio track NN).
class MachineRoom {
public:
    // The state directory: PYXSIM_DIR, else "/var/Pyxserver/sim". Created when missing.
    MachineRoom();
    explicit MachineRoom(const std::string& dir);

    const std::string& dir() const { return dir_; }
    std::string drivePath(int index) const;
    std::string discImagePath(int index) const;
    std::string audioPath(int index, int trackNumber) const;

    // Number of drives (folders drive0, drive1, ... that hold a state file).
    int driveCount() const;
    // Adds `drive` at the next index and returns that index; throws SimError* on failure.
    int addDrive(const Drive& drive);
    // Removes every drive and its discs.
    void reset();

    // The drive a device text names: "/dev/scd" + N, "/dev/sr" + N, "b,t,l", "ATAPI:b,t,l",
    // "ATA:b,t,l"; -1 when it names no drive of the room.
    int resolveDevice(const std::string& device) const;

    // The state of drive `index` as last saved, read without its lock (the state file is
    // replaced in one rename, so this never sees half a state; a write in progress shows as
    // what was there before it). Throws SimError* when the drive does not exist.
    Drive peek(int index) const;

    // Removes the disc image and audio files of drive `index` (a fresh or erased medium).
    void clearDisc(int index) const;

private:
    std::string dir_;
};
