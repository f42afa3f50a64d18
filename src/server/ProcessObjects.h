// The run-time initialisation: the first full reload, then the process-wide objects,
// and the reload action that repeats both whenever a reload runs.
//
// Each process-wide object built from the active configuration gets one line in
// rebuild() (ProcessObjects.cpp), in the start-up order.
#pragma once

class ProcessObjects {
public:
    // Start-up: the full configuration reload, then rebuild(), then installs
    // reloadAndRebuild as the reload action (ReloadControl).
    static void initialise();
    // The reload action: ConfigReload::run(), then rebuild(). Runs only while no
    // protocol session is live (ReloadControl holds its mutex). Never throws.
    static void reloadAndRebuild();
    // Creates or rebuilds every process-wide object that depends on the configuration.
    static void rebuild();
};
