// The full configuration reload: re-reads the files and checks the environment, the
// helper tools and the drives; the first problem becomes the configuration error.
#pragma once

class Config;

class ConfigReload {
public:
    // Runs the reload on config (the process-wide configuration in the daemon); never
    // throws. Rebuilds the writer table through drive detection; the other
    // process-wide objects are rebuilt by the caller afterwards.
    static void run(Config& config);
    // Hands the settings that tools/ needs (the debug categories, logDir, rootGatePath)
    // from config to ToolSettings. Start-up calls it after Config::load; run() calls it
    // whenever it has made new values active.
    static void configureTools(const Config& config);
};
