// The session's part in a job's waits: the queue wait.
#include "service/Server.h"

#include "jobs/WriterClaim.h"

int Server::waitForService(Queue& queue, int limit, int id)
{
    return WriterClaim::waitForService(*this, queue, limit, id);
}
