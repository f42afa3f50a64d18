// Hands an optical drive's device node to a user: the one thing PyxrootGate changes as root.
#pragma once

#include <string>
#include <sys/types.h>

// Runs set-user-id root, so it trusts nothing it is given: the path must resolve
// (symbolic links followed) to a block device under "/dev" that is an optical drive
// (SCSI CD-ROM major 11, or an IDE device whose /proc/ide media is "cdrom"), and the
// uid must be the caller's real uid unless the caller is root. The path is resolved
// with the caller's own rights, and every refused path gets the same message
// "refused: <path> is not an optical drive under /dev", so nothing tells the caller
// what lies where it could not look. Only that device node's owner and its u+rw bits
// change; the checks and the change act on one open O_PATH descriptor, so the node
// cannot be swapped between them.
class DeviceGate {
public:
    enum Result { PREPARED = 0, FAILED = 1, REFUSED = 2 };

    // `procIde` is where IDE media kinds are read. Fills `message` unless PREPARED.
    static Result prepare(const std::string& device, uid_t uid, uid_t callerUid,
        std::string& message, const std::string& procIde = "/proc/ide");
};
