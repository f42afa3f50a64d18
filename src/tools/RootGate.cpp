// The calls of PyxrootGate.
#include "tools/RootGate.h"

#include "tools/ToolRun.h"
#include "tools/ToolSettings.h"

// Both calls run the helper through ToolRun::run, so its time and line limits apply. The exit
// status is collected but not passed on, so callers must check the effect themselves.
std::vector<std::string> RootGate::listIDEDevices()
{
    int status = 0;
    return ToolRun::run(ToolSettings::getRootGatePath(), {"-listIDEDevices"}, &status);
}

void RootGate::prepareDevice(const String& device, uid_t uid)
{
    int status = 0;
    ToolRun::run(ToolSettings::getRootGatePath(),
        {"-prepareDevice", std::string("dev=") + device.cText(),
            "uid=" + std::to_string((unsigned long)uid)},
        &status);
}
