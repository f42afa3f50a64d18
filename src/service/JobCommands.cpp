// The commands that start a writing job: "burnSession", "blank" and "burnCopy".
#include "accounts/Accounts.h"
#include "config/Config.h"
#include "foundation/Exception.h"
#include "jobs/BurnJob.h"
#include "jobs/JobContext.h"
#include "jobs/JobCopySteps.h"
#include "jobs/JobMail.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobSettings.h"
#include "queues/WriterTable.h"
#include "service/CommandTable.h"
#include "service/JobOptions.h"
#include "service/Server.h"
#include "spool/Session.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Where the end of a job is mailed: the address "setNotify" gave, else the e-mail
// address of the account logged in (an address the mail program could misread is
// not taken); empty: nowhere.
std::string notifyAddress(Server& server)
{
    const BurnOptions& options = server.options();
    if (!options.notify.isEmpty())
        return options.notify.cText();
    if (!server.isLoggedIn())
        return "";
    char hash[128], address[512];
    Accounts& accounts = Accounts::instance();
    accounts.lock();
    try {
        accounts.getByID(server.userID().cText(), hash, address, sizeof address);
    } catch (Exception* e) {
        accounts.unlock();
        delete e;
        return "";
    }
    accounts.unlock();
    std::memset(hash, 0, sizeof hash);
    return JobMail::isValidAddress(address) ? address : "";
}

// A command's job in the registry, from its number to its end: the session runs it
// meanwhile (its lines go to the job's followers), and its end is journalled with its
// final line.
class RunningJob {
public:
    // Numbers the job; throws "the job folder DIR cannot be used".
    RunningJob(Server& server, JobKind kind) : server_(server)
    {
        const BurnOptions& options = server.options();
        JobRecord draft;
        draft.kind = kind;
        if (server.isLoggedIn())
            draft.owner = server.userID().cText();
        draft.connectionNo = server.connectionNo();
        draft.peer = server.peerName().cText();
        draft.user = server.userID().cText();
        if (Session* project = server.projectSession())
            draft.project = project->getId();
        draft.options = JobOptions::toCommands(options);
        draft.offline = options.burnOffline;
        draft.copies = kind == JobKind::Blank ? 1 : options.copies;
        draft.notify = notifyAddress(server);
        job_ = JobRegistry::instance().submit(draft);
        server.setJob(job_);
    }
    ~RunningJob()
    {
        server_.setJob(nullptr);
        JobRegistry::instance().setActive(*job_, false);
    }
    RunningJob(const RunningJob&) = delete;
    RunningJob& operator=(const RunningJob&) = delete;

    // "HINT job N KEY": the number and the key that reaches the job from elsewhere.
    void announce()
    {
        JobRecord record = JobRegistry::instance().record(*job_);
        server_.sendLine("HINT", "job %d %s", record.number, record.key.c_str());
    }

    // Runs body as the job and journals how it ended. A failure after a cancel from
    // another connection becomes "cancelled by request".
    template<typename Body> void run(Body body)
    {
        JobRegistry& registry = JobRegistry::instance();
        try {
            body();
        } catch (Exception* e) {
            std::unique_ptr<Exception> owned(e);
            if (job_->cancelRequested()) {
                registry.end(*job_, JobState::Cancelled,
                    std::string("ERR ") + JobContext::CancelledByRequest);
                throw new Exception("%s", JobContext::CancelledByRequest);
            }
            registry.end(*job_, JobState::Failed, std::string("ERR ") + e->getMessage().cText());
            throw owned.release();
        }
        registry.end(*job_, JobState::Done, "OK cdrecord success");
    }

private:
    Server& server_;
    std::shared_ptr<JobEntry> job_;
};

// What follows the command word on its line.
const char* afterCommand(const CommandWords& words)
{
    const char* line = words.line;
    while (*line == ' ')
        line++;
    return line + strcspn(line, " ");
}

void commandBurnSession(Server& server, CommandWords& words)
{
    server.requireSession();
    BurnOptions& options = server.options();
    const char* rest = afterCommand(words);
    if (strstr(rest, "multi"))
        options.closeCD = false;
    if (strstr(rest, "offline"))
        options.burnOffline = true;
    bool reserveOffline = words.n == 1 && strcmp(words.word[1], "--reserveWriterOffline") == 0;
    if (reserveOffline)
        options.burnOffline = true;
    // The project is written once: the session object goes whatever the outcome (its
    // files stay in the spool for "openSession").
    try {
        RunningJob job(server, JobKind::Burn);
        job.announce();
        if (reserveOffline) {
            server.replyOK("reserving and burning offline");
            server.goOffline();
        }
        JobSettings settings = JobSettings::read(Config::instance());
        job.run([&] { BurnJob(server, settings).burnSession(); });
    } catch (Exception* e) {
        server.releaseProjectSession();
        throw e;
    }
    server.releaseProjectSession();
}

void commandBlank(Server& server, CommandWords& words)
{
    RunningJob job(server, JobKind::Blank);
    job.announce();
    JobSettings settings = JobSettings::read(Config::instance());
    job.run([&] { BurnJob::blankJob(server, settings, afterCommand(words)); });
}

// A copy of the CD in one drive onto media in another, when copying is enabled and
// drive detection found a drive that reads CDs.
void commandBurnCopy(Server& server, CommandWords&)
{
    if (!Config::instance().getActiveBoolean("copySupport") ||
        !WriterTable::instance().isCdReaderAvailable())
        throw new Exception("not supported");
    RunningJob job(server, JobKind::Copy);
    job.announce();
    JobSettings settings = JobSettings::read(Config::instance());
    job.run([&] { JobCopySteps::copyJob(server, settings); });
}

const CommandEntry table[] = {
    {"burnSession", commandBurnSession, true, 0, AnyArgs, nullptr},
    {"blank", commandBlank, true, 0, AnyArgs, nullptr},
    {"burnCopy", commandBurnCopy, true, 0, AnyArgs, nullptr},
    {nullptr, nullptr, false, 0, 0, nullptr},
};

} // namespace

const CommandEntry* jobCommandTable()
{
    return table;
}
