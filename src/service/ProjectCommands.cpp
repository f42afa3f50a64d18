// The project and file commands of the protocol (owned by the spool store's engineer).
//
// Until they are filled in here, "newSession", "putFile" and the other project and
// file commands answer "unknown command".
#include "service/CommandTable.h"
#include "service/Server.h"

namespace {

const CommandEntry table[] = {
    {nullptr, nullptr, false, 0, 0, nullptr},
};

}  // namespace

const CommandEntry* projectCommandTable()
{
    return table;
}

// No command creates a project session yet, so there is none to release.
void Server::releaseProjectSession()
{
    session_ = nullptr;
}

// Without project sessions every saved project reports no spool session.
void Server::getProjectCounts(const char*, const char*, int* files, int* tracks, int* sizeKB)
{
    *files = 0;
    *tracks = 0;
    *sizeKB = 0;
}
