// A drive opened by one tool run: holds the drive's lock while it lives, loads its state,
// repairs what a killed run left behind and saves changes atomically.
#pragma once

#include <string>

#include "Drive.h"
#include "MachineRoom.h"

class LockedDrive {
public:
    // Locks drive `index` of `room` (exclusive for tools that change it, shared for readers;
    // waits while another run holds it) and loads its state. A write that a killed run left
    // unfinished is resolved under an exclusive lock: the session is not there, and a
    // write-once medium is marked damaged, as a real disc would be. Throws SimError* when the
    // drive does not exist or its state cannot be read. The lock ends with the object (and
    // with the process: a killed tool never leaves a drive locked).
    LockedDrive(const MachineRoom& room, int index, bool exclusive);
    ~LockedDrive();
    LockedDrive(const LockedDrive&) = delete;
    LockedDrive& operator=(const LockedDrive&) = delete;

    // Writes the state (a new file renamed over the old one); throws SimError* on failure.
    void save();
    // The autoloader: after the tray was opened, the next command that looks at the drive
    // finds it closed with a fresh blank medium; "-load" closes it over the disc that is on
    // the tray. An empty closed tray is fed too. A disc that is not blank is put on the
    // drive's output stack (MachineRoom::stackOutput) rather than dropped. Saves when
    // something changed.
    void applyAutoload(bool loadCommand);
    // The tray of a drive locked for reading opens under the reader, as when someone
    // presses the eject button of the drive half-way through a copy: the state is saved
    // under an exclusive lock, the fault that played it is cleared, and the lock becomes
    // shared again. The disc stays on the open tray.
    void openTrayUnderReader();
    // Puts a new medium in (the old disc's data is dropped) and closes the tray.
    void insertMedium(const Medium& medium);

    Drive& drive() { return drive_; }
    int index() const { return index_; }
    const MachineRoom& room() const { return room_; }
    std::string discImagePath() const { return room_.discImagePath(index_); }
    const Drive& drive() const { return drive_; }

private:
    const MachineRoom& room_;
    int index_;
    int lockFd_;
    Drive drive_;
};
