// The calls of PyxrootGate.
#include "tools/RootGate.h"

#include "config/Config.h"
#include "tools/ToolRun.h"

std::vector<std::string> RootGate::listIDEDevices()
{
    int status = 0;
    return ToolRun::run(Config::instance().getActiveValue("rootGatePath"), {"-listIDEDevices"}, &status);
}

void RootGate::prepareDevice(const String& device, uid_t uid)
{
    int status = 0;
    ToolRun::run(Config::instance().getActiveValue("rootGatePath"),
                 {"-prepareDevice", std::string("dev=") + device.cText(), "uid=" + std::to_string((unsigned long)uid)},
                 &status);
}
