// The settings of the configuration that the tool runs need, handed over by start-up
// and the reload (as the log receives its own through Log::configure), so tools/ does
// not read the process-wide configuration.
//
// configure() may run while other threads start tools: the settings are guarded by a
// mutex and every reader gets a copy. Before the first configure() there is no trace
// of child starts, no log directory and no root helper path.
#pragma once

#include "foundation/String.h"

class ToolSettings {
public:
    // debugCategories: the configuration's `debug` text ("Process::start" in it makes
    // Process trace the steps of every child start into logDir/childs/<pid>);
    // rootGatePath: the program of the calls in RootGate.
    static void configure(
        const char* debugCategories, const char* logDir, const char* rootGatePath);
    // True when the debug categories name "Process::start".
    static bool traceProcessStart();
    static String getLogDir();
    static String getRootGatePath();
};
