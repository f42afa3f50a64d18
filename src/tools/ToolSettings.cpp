// The configuration's settings of the tool runs, kept for the readers of tools/.
#include "tools/ToolSettings.h"

#include <mutex>
#include <string>

namespace {

// Guards the three texts below; a leaf lock (nothing else is taken while it is held).
std::mutex settingsMutex;
std::string debugCategories;
std::string logDir;
std::string rootGatePath;

} // namespace

void ToolSettings::configure(const char* debug, const char* log, const char* rootGate)
{
    std::string debugCopy(debug ? debug : ""), logCopy(log ? log : ""),
        rootGateCopy(rootGate ? rootGate : "");
    std::lock_guard<std::mutex> lock(settingsMutex);
    debugCategories.swap(debugCopy);
    logDir.swap(logCopy);
    rootGatePath.swap(rootGateCopy);
}

bool ToolSettings::traceProcessStart()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return debugCategories.find("Process::start") != std::string::npos;
}

String ToolSettings::getLogDir()
{
    std::string copy;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        copy = logDir;
    }
    return String(copy.c_str());
}

String ToolSettings::getRootGatePath()
{
    std::string copy;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        copy = rootGatePath;
    }
    return String(copy.c_str());
}
