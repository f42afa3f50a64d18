// The session's part in a job's waits and medium checks: the queue wait and the probes
// of the writer that the job's thread holds.
#include "service/Server.h"

#include "jobs/JobProbes.h"
#include "jobs/WriterClaim.h"

int Server::waitForService(Queue& queue, int limit, int id)
{
    return WriterClaim::waitForService(*this, queue, limit, id);
}

void Server::readTOC()
{
    JobProbes(*this).readTOC();
}

bool Server::isMediumOK()
{
    return JobProbes(*this).isMediumOK(options().rejectWithoutUserID);
}
