// The virtual machine room: the state directory, its drives, and how tools name them.
#pragma once

#include <string>

#include "Drive.h"

// Layout under the state directory: "room.lock" (taken while drives are added or the room
// is reset) and one folder "drive" + N per drive holding "state" (the drive, replaced
// atomically), "lock" (the drive's lock), "disc.img" (the disc's data blocks at their
// addresses, a sparse file) and "audio" + NN + ".pcm" (the PCM data of audio track NN).
// The output stack of a drive's autoloader: "out" + K (K = 1, 2, ... in the order the
// discs were taken out) in the drive's folder, each with "state" (a drive state holding
// that disc), its "disc.img" and its audio files.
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

    // The folder of the K-th disc (K from 1) that the autoloader of drive `index` took out.
    std::string outputPath(int index, int k) const;
    // How many discs the autoloader of drive `index` took out.
    int outputCount(int index) const;
    // Puts the disc of `drive` (drive `index`, its medium with its image and audio files)
    // on top of the drive's output stack; the drive's folder then holds no disc files.
    // Throws SimError* when the disc cannot be kept. Called with the drive's lock held.
    void stackOutput(int index, const Drive& drive) const;
    // The disc K of drive `index`'s output stack (as a drive holding it); throws SimError*
    // when there is no such disc.
    Drive peekOutput(int index, int k) const;

private:
    std::string dir_;
};
