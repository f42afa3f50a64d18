// The drive probes' reports, sent through the job's session.
#include "jobs/JobProbes.h"

#include "config/Config.h"
#include "jobs/JobReporter.h"

void JobDriveReporter::hint(const char* text)
{
    session_.sendLine("HINT", "%s", text);
}

String* JobDriveReporter::nextToolLogFile()
{
    JobRequester who = session_.requester();
    String logDir = Config::instance().getActiveValue("logDir");
    return DriveProbes::toolLogFileName(
        logDir, who.userID, who.connectedAt, session_.nextToolRun());
}
