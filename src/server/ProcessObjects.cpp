// Builds and rebuilds the process-wide objects after each full configuration reload.
#include "server/ProcessObjects.h"

#include "accounts/Accounts.h"
#include "checks/ConfigReload.h"
#include "config/Config.h"
#include "config/ConfigErrorRecord.h"
#include "config/ReloadControl.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "jobs/JobRegistry.h"
#include "jobs/WriterHealth.h"
#include "pages/ConfigEditor.h"
#include "pages/Status.h"
#include "queues/WriterQueues.h"
#include "jobs/JobSettings.h"
#include "service/ConnectionRegistry.h"
#include "service/ResumedJob.h"
#include "spool/Store.h"

#include <memory>

namespace {

void logLine(const std::string& line)
{
    Log::instance().log(1, line.c_str());
}

// How the start settles the jobs of an earlier run: its copies cut short go into the
// usage records, and an offline job runs again while its project is in the spool.
JobRestart restartRules()
{
    JobRestart rules;
    rules.records = JobSettings::read(Config::instance()).records;
    rules.projectKept = [](const std::string& id) {
        std::shared_ptr<Store> store = Store::current();
        if (!store || !Store::isSessionID(id.c_str()))
            return false;
        std::unique_ptr<Path> path(store->sessionPath(id.c_str()));
        return Store::hasInfoFile(path->cText());
    };
    return rules;
}

} // namespace

void ProcessObjects::rebuild()
{
    try {
        // One line per process-wide object, in this order: writer queues, spool store,
        // accounts.
        WriterQueues::buildWriterQueues();
        Store::rebuild(); // never throws: a failure leaves no store (logged)
        // Every build: a reload may name another spool directory.
        if (std::shared_ptr<Store> store = Store::current())
            ConnectionRegistry::instance().continueAfter(store->getHighestAnonymousNo());
        Accounts::create();
        // A folder that cannot be used is a warning, not a configuration error: the
        // protocol serves as before, and every job is refused with the reason.
        std::string jobDir = Config::instance().getActiveValue("jobDir").cText();
        JobRegistry& jobs = JobRegistry::instance();
        jobs.open(jobDir, logLine, restartRules());
        std::string problem = jobs.folderProblem();
        // The writers' pauses are kept beside the jobs (nowhere while that folder
        // cannot be used: they then last until the server ends).
        WriterHealth::instance().open(problem.empty() ? jobDir : std::string(),
            [](const std::string& line) { Log::instance().log(1, line.c_str()); });
        if (!problem.empty())
            ConfigErrorRecord::instance().setError(ConfigErrorRecord::NotePriority,
                String(("the job folder " + jobDir + " cannot be used: it " + problem +
                    "; jobs are refused")
                           .c_str()),
                String("/config/directories.html"));
    } catch (Exception* e) {
        Log::instance().log(1, String::EMPTY + "Exception: " + e->getMessage());
        delete e;
    }
}

void ProcessObjects::reloadAndRebuild()
{
    ConfigReload::run(Config::instance());
    rebuild();
}

void ProcessObjects::initialise()
{
    ConfigReload::run(Config::instance());
    rebuild();
    // Made once, not at every reload: the history of the status page and, with a
    // separate status port, the status server thread.
    Status::start();
    ConfigEditor::install();
    ReloadControl::instance().setReloadAction(&ProcessObjects::reloadAndRebuild);
    // The spool keeps the projects of the jobs still to be written, and the offline
    // jobs of the earlier run take their places in the queues before any client.
    Store::setEvictionGuard(&JobRegistry::instance());
    ResumedJob::startAll(logLine);
}
