// The checks of the helper tools and of the environment that a reload runs: required
// tools, run-as-root rights, tool versions, file, directory and raw device access.
//
// Every check returns quietly or throws new Exception(message, errorPage), the page
// being a help page of the web interface ("/config/error/cdrecord.html") or a short
// HTML hint. Version texts are stored in the check results (CheckResults::setToolVersion);
// a failing check leaves the previous texts in place.
//
// Tools run through ToolRun with standard error merged (cdrecord prints everything
// there), so each run is bounded: a tool that hangs or floods its output ends the
// check with "timeout" and is killed and reaped.
#pragma once

#include "foundation/String.h"

#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

class Config;
class Process;

class ToolChecks {
public:
    // Depth of the recursive access tests.
    static constexpr int AccessDepth = 1024;
    // Flags of requireTool.
    enum ToolFlags { HasInternalCopy = 1, HasSimulationSubstitute = 2, RunsAsRoot = 4 };

    explicit ToolChecks(Config& config);

    // The required-tool check: the internal copy readable (outside simulation, with
    // HasInternalCopy), the path of getToolPath(tool) present, and with
    // HasInternalCopy or RunsAsRoot the run-as-root check. Logs tool + " = " + path.
    void requireTool(const char* tool, int flags);
    // Root owns path, it has the set-user-id bit and the server may execute it
    // (always true when the server runs as root). Throws "Cannot find " + path or
    // "Cannot run " + path + " as root" with the chown/chmod hint.
    void checkRunsAsRoot(const String& path);

    void checkGrowisofsVersion();
    void testMkisofs();
    void checkCdrecordVersion();
    // Throws tool + " with resmgr patch" when the tool's file contains "resmgr".
    void checkForResMgrPatch(const char* tool);
    // Sets the file value of gracetime to 2 when "cdrecord -help" lists "gracetime=#".
    void checkGracetime();
    void checkMpg123();
    void checkOgg123();
    void checkSox();

    // The server user reads and writes path (only checked when it is not root).
    void checkFileAccess(const char* label, const String& path);
    // logDir and projectsDir readable and writable, spoolDir owned by the server user,
    // everything below them included (only checked when the server is not root).
    void checkDirectories();
    // Raw device of every detected writer present, prepared by PyxrootGate and
    // readable and writable (skipped in simulation).
    void checkRawDevices();

    // Access tests, recursive for directories (depth levels below path).
    static bool canReadWrite(const char* path, uid_t uid, gid_t gid, int depth);
    static bool isOwnedBy(const char* path, uid_t uid);

private:
    // The audio checks: run path with arg, pass every line through parse (a rule of
    // VersionLines), last match wins.
    void checkAudioTool(const char* tool, const char* pathItem, const char* arg,
        bool (*parse)(std::string_view, String*), int versionSlot);

    Config& config_;
};
