// The commands that start a writing job: "burnSession", "blank" and "burnCopy".
#include "config/Config.h"
#include "foundation/Exception.h"
#include "jobs/BurnJob.h"
#include "jobs/JobCopySteps.h"
#include "jobs/JobSettings.h"
#include "queues/WriterTable.h"
#include "service/CommandTable.h"
#include "service/Server.h"

#include <cstring>

namespace {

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
    if (words.n == 1 && strcmp(words.word[1], "--reserveWriterOffline") == 0) {
        server.replyOK("reserving and burning offline");
        server.goOffline();
        options.burnOffline = true;
    }
    // The project is written once: the session object goes whatever the outcome (its
    // files stay in the spool for "openSession").
    try {
        JobSettings settings = JobSettings::read(Config::instance());
        BurnJob(server, settings).burnSession();
    } catch (Exception* e) {
        server.releaseProjectSession();
        throw e;
    }
    server.releaseProjectSession();
}

void commandBlank(Server& server, CommandWords& words)
{
    JobSettings settings = JobSettings::read(Config::instance());
    BurnJob::blankJob(server, settings, afterCommand(words));
}

// A copy of the CD in one drive onto media in another, when copying is enabled and
// drive detection found a drive that reads CDs.
void commandBurnCopy(Server& server, CommandWords&)
{
    if (!Config::instance().getActiveBoolean("copySupport") ||
        !WriterTable::instance().isCdReaderAvailable())
        throw new Exception("not supported");
    JobSettings settings = JobSettings::read(Config::instance());
    JobCopySteps::copyJob(server, settings);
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
