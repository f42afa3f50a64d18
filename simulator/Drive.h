// A virtual drive: its identity, tray, medium, autoloader and fault, and its state file format.
#pragma once

#include <string>

#include "Medium.h"

class Drive {
public:
    // Kinds: "reader", "cd-writer", "dvd-writer".
    static bool isKnownKind(const std::string& kind);
    // A drive of `kind` with the default identity texts of that kind.
    static Drive make(const std::string& kind);
    // Fault names that `Pyxsim fault` accepts ("none" clears).
    static bool isKnownFault(const std::string& name);

    // The address cdrecord's scan shows for drive `index`: bus,target,lun.
    static std::string address(int index);

    // Whether the drive can write media of `type`.
    bool canWrite(const std::string& type) const;
    // Highest writing speed of the drive for `type` (0 when it cannot write it).
    int maxSpeed(const std::string& type) const;
    // Whether a medium is in and readable (tray closed, no fault hiding it).
    bool mediumReady() const
    {
        return hasMedium_ && !trayOpen_ && fault_ != "no-medium" && fault_ != "tray-open";
    }

    // The state file text, and its reverse; parse throws SimError* on a malformed file.
    std::string serialize() const;
    static Drive parse(const std::string& text);

    std::string kind_ = "cd-writer";
    std::string vendor_;
    std::string product_;
    std::string revision_;
    bool trayOpen_ = false;
    bool hasMedium_ = false;
    Medium medium_;
    std::string autoload_ = "off";
    bool swapPending_ = false; // the tray was opened since the autoloader last fed a disc
    std::string fault_ = "none";
    int faultCount_ = 0;
    long pendingWrite_ = -1; // first block of a write in progress, -1 when none
};
