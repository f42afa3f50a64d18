// The calls of the root helper PyxrootGate (the program of the item rootGatePath, as
// ToolSettings holds it), which does for the unprivileged server the few things that
// need root on a drive.
#pragma once

#include "foundation/String.h"

#include <string>
#include <sys/types.h>
#include <vector>

class RootGate {
public:
    // "-listIDEDevices": one line per IDE device, "device kind driver" separated by
    // blanks or tabs. Throws "rootGatePath does not exist", "timeout".
    static std::vector<std::string> listIDEDevices();
    // "-prepareDevice" "dev=" + device "uid=" + uid: afterwards the server should be
    // able to open device for reading and writing (the caller checks). The output is
    // read to its end and not interpreted.
    static void prepareDevice(const String& device, uid_t uid);
};
