// The drive probes' reports, sent through the job's session.
#include "jobs/JobProbes.h"

#include "jobs/JobContext.h"
#include "jobs/JobReporter.h"
#include "jobs/JobSettings.h"

// The folder's name is copied, so settings may go away after this call; the session is kept by
// reference.
JobDriveReporter::JobDriveReporter(JobReporter& session, const JobSettings& settings)
    : session_(session), logDir_(settings.records.logDir)
{
}

void JobDriveReporter::hint(const char* text)
{
    session_.sendLine("HINT", "%s", text);
}

String* JobDriveReporter::nextToolLogFile()
{
    JobRequester who = session_.requester();
    // The run count in the name keeps apart the logs of several tools run for one connection.
    return DriveProbes::toolLogFileName(
        String(logDir_.c_str()), who.userID, who.connectedAt, session_.nextToolRun());
}

JobProbes::JobProbes(JobContext& context)
    : JobProbes(context.reporter(), context.settings(), context.writer())
{
}
