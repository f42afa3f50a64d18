// The configuration reload: re-read the files and check the environment, the tools
// and the drives step by step; the first problem becomes the configuration error.
#include "checks/ConfigReload.h"

#include "checks/DriveDetection.h"
#include "checks/ToolChecks.h"
#include "config/CheckResults.h"
#include "config/Config.h"
#include "config/ConfigErrorRecord.h"
#include "config/EditorValues.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "queues/WriterTable.h"
#include "tools/ToolRun.h"
#include "tools/ToolSettings.h"

#include <exception>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs program with args to the end; the process runner logs its lines.
void runForTheLog(const String& program, const std::vector<std::string>& args)
{
    int status = 0;
    ToolRun::run(program, args, &status);
}

void logAndDelete(int level, const char* prefix, Exception* e)
{
    Log::instance().log(level, String::EMPTY + prefix + e->getMessage());
    delete e;
}

} // namespace

void ConfigReload::configureTools(const Config& config)
{
    String debug = config.getDebug();
    String logDir = config.getActiveValue("logDir");
    String rootGatePath = config.getActiveValue("rootGatePath");
    ToolSettings::configure(debug.cText(), logDir.cText(), rootGatePath.cText());
}

void ConfigReload::run(Config& config)
{
    Log& log = Log::instance();
    log.log(1, "Config::reload() started");
    ConfigErrorRecord& errors = ConfigErrorRecord::instance();
    if (errors.errorRecorded() || errors.getFirstError().indexOf("pending") >= 0)
        errors.clearError();

    // The system and tool versions only inform the log; their failures do not stop
    // the reload. They have a try block of their own (and every run is bounded), so a
    // tool that fails or hangs here does not keep the files unread.
    try {
        runForTheLog(String("/bin/uname"), {"-a"});
        runForTheLog(String("/bin/rpm"), {"-q", "Ferrule"});
        runForTheLog(config.getActiveValue("cdrecordInternalPath"), {"-version"});
        runForTheLog(config.getActiveValue("mkisofsInternalPath"), {"-version"});
    } catch (Exception* e) {
        logAndDelete(2, "", e);
    }
    try {
        config.readConfigFiles();
        configureTools(config);
        // The writer table is rebuilt by detection; until then there is none.
        WriterTable::instance().clear();
        config.logActiveValues();
    } catch (Exception* e) {
        logAndDelete(2, "", e);
    }

    ToolChecks checks(config);
    DriveDetection detection(config);
    try {
        // The start-up switched to the server user and group.
        if (geteuid() != config.getUid() || getegid() != config.getGid())
            throw new Exception(String::EMPTY + "Cannot set user \"" + config.getUserName() +
                    "\" and group \"" + config.getGroupName() + "\"",
                String::EMPTY + "Restart " + "Pyxserver" + " as root by" + " [" + "/etc/init.d" +
                    "/Pyxserver restart]");

        // The log, projects and spool directories exist.
        for (const char* item : {"logDir", "projectsDir", "spoolDir"}) {
            String path = config.getActiveValue(item);
            struct stat st;
            if (stat(path.cText(), &st) != 0)
                throw new Exception(String::EMPTY + item + " " + path + " does not exist");
        }

        // The helper tools of the configured features are present, and those that
        // must run as root can.
        const int internal = ToolChecks::HasInternalCopy,
                  substitute = ToolChecks::HasSimulationSubstitute, root = ToolChecks::RunsAsRoot;
        if (config.getActiveBoolean("cdrdao"))
            checks.requireTool("cdrdao", internal | substitute);
        checks.requireTool("cdrecord", internal | substitute);
        if (config.getActiveBoolean("DVDSupport")) {
            checks.requireTool("dvd+rw-format", substitute);
            checks.requireTool("dvd+rw-mediainfo", 0);
            checks.requireTool("growisofs", substitute);
            checks.checkGrowisofsVersion();
        }
        checks.requireTool("mkisofs", internal);
        if (config.getActiveBoolean("simulation")) {
            String path = config.getActiveValue("mkisofsInternalPath");
            if (access(path.cText(), R_OK) != 0)
                throw new Exception(String::EMPTY + "Cannot read the required tool " + path,
                    String::EMPTY + "/config/error/" + "mkisofs" + ".html");
        }
        if (config.getActiveBoolean("audioCDSupport")) {
            if (config.getActiveBoolean("MP3decoding"))
                checks.requireTool("mpg123", 0);
            if (config.getActiveBoolean("oggDecoding"))
                checks.requireTool("ogg123", 0);
            checks.requireTool("sox", 0);
        }
        checks.requireTool("setScheduler", root);
        if (config.getActiveBoolean("verify"))
            checks.requireTool("verify", substitute | root);

        // The file values become active again (the cached fields and the settings of
        // the log and the tools refreshed) before the access and version checks.
        config.commitFileValues();
        configureTools(config);

        // The server user can read and write the accounts and password files and,
        // when it is not root, its directories.
        checks.checkFileAccess("accounts", config.getAccountsFile());
        checks.checkFileAccess("password", config.getPasswordFile());
        if (config.getUid() != 0)
            checks.checkDirectories();

        // The tool versions, the drives (detection rebuilds the writer table) and
        // their raw devices.
        checks.testMkisofs();
        checks.checkCdrecordVersion();
        checks.checkGracetime();
        detection.detectDrives();
        for (int i = 0; i < detection.count(); i++)
            detection.inquireDrive(i);
        checks.checkRawDevices();

        // The versions of the audio tools of the enabled decoders.
        if (config.getActiveBoolean("audioCDSupport")) {
            if (config.getActiveBoolean("MP3decoding"))
                checks.checkMpg123();
            if (config.getActiveBoolean("oggDecoding")) {
                checks.checkOgg123();
                String version =
                    CheckResults::instance().getToolVersion(CheckResults::Ogg123Version);
                if (version.indexOf("1.0rc") >= 0)
                    throw new Exception(String::EMPTY + "ogg123 " + version +
                            " does not work with Ferrule. Get 1.0!",
                        String::EMPTY + "/config/error/ogg123.html");
            }
            checks.checkSox();
        }

        // Everything passed: the file values, with what the checks changed (the
        // gracetime), become active and the editor starts from them.
        config.commitFileValues();
        configureTools(config);
        EditorValues::instance().startFrom(config);
    } catch (Exception* e) {
        log.log(1, String::EMPTY + "reload(): " + e->getMessage());
        if (!errors.errorRecorded())
            errors.setError(ConfigErrorRecord::ErrorPriority, e->getMessage(), e->getErrorPage());
        delete e;
    } catch (std::exception& e) {
        // Only an internal failure (memory) gets here; it must not end the thread.
        log.log(1, String::EMPTY + "reload(): " + e.what());
        if (!errors.errorRecorded())
            errors.setError(ConfigErrorRecord::ErrorPriority, String(e.what()), String(""));
    }
}
