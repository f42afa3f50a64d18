// The project commands of the protocol: opening, closing and looking up project
// sessions in the spool store, and the table with the file commands.
#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "service/CommandTable.h"
#include "service/FileCommands.h"
#include "service/Server.h"
#include "spool/Session.h"
#include "spool/SessionWaiter.h"
#include "spool/Store.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/stat.h>

namespace {

// At most this many names answer "listSessions".
const int MaxListedSessions = 100;

// The store waits for a session slot through the session's own waiting.
class ServerWaiter : public SessionWaiter {
public:
    explicit ServerWaiter(Server& server) : server_(server) { }
    int waitForSlot(Queue& queue, int limit, int id) override
    {
        return server_.waitForService(queue, limit, id);
    }

private:
    Server& server_;
};

Store& store()
{
    std::shared_ptr<Store> s = Store::current();
    if (!s)
        throw new Exception("Server Configuration Error - the spool store is not available");
    return *s;
}

// The owner part of the session IDs of this connection: the account, or ":" and the
// derived user name for a client that did not log in.
String ownerOf(const Server& server)
{
    if (server.isLoggedIn())
        return server.userID();
    String owner(":");
    owner + server.userID();
    return owner;
}

// The project name of this connection: its number, as "%04d".
String connectionName(const Server& server)
{
    char number[16];
    snprintf(number, sizeof number, "%04d", server.connectionNo());
    return String(number);
}

// Every client that did not log in shares one owner: the name it may use is always
// its own connection's, whatever name it gave.
String projectName(const Server& server, const char* given)
{
    if (given && server.isLoggedIn()) {
        // The folder's name maps "/" to "_": "x/y" would open the project "x_y".
        if (std::strchr(given, '/'))
            throw new Exception("the session name may not contain \"/\"");
        return String(given);
    }
    return connectionName(server);
}

void openProject(Server& server, CommandWords& words, bool discardPrevious)
{
    // The name given becomes the volume id, also where the project's own name is the
    // connection's.
    if (words.n == 1)
        Server::checkNotOption(words.word[1], "session name");
    String chosen = projectName(server, words.n == 1 ? words.word[1] : nullptr);
    const char* name = chosen.cText();
    String owner = ownerOf(server);
    if (server.projectSession())
        server.releaseProjectSession();
    ServerWaiter waiter(server);
    server.setProjectSession(
        store().createSession(waiter, server.connectionNo(), owner.cText(), name, discardPrevious),
        name);
    if (!discardPrevious) {
        server.sendLine("HINT", "files %d", server.projectSession()->getFiles());
        server.sendLine("HINT", "tracks %d", server.projectSession()->getTracks());
    }
    server.options().reset();
    if (words.n == 1)
        server.options().volumeID = words.word[1];
    server.replyOK();
    server.setSessionStart(static_cast<int>(time(nullptr)));
}

void commandNewSession(Server& server, CommandWords& words)
{
    openProject(server, words, true);
}

void commandOpenSession(Server& server, CommandWords& words)
{
    openProject(server, words, false);
}

void commandCloseSession(Server& server, CommandWords&)
{
    server.releaseProjectSession();
    server.replyOK();
}

// The user part must be this connection's own: the counts of another user's projects
// are not this client's to read, nor, without a login, those of another connection.
void commandGetSessionInfo(Server& server, CommandWords& words)
{
    String owner = ownerOf(server);
    if (!owner.equals(words.word[1]) && !server.userID().equals(words.word[1]))
        words.fail();
    String name = projectName(server, words.word[2]);
    int files = 0, tracks = 0, sizeKB = 0;
    store().getSessionInfo(owner.cText(), name.cText(), &files, &tracks, &sizeKB);
    server.sendLine("HINT", "files %d", files);
    server.sendLine("HINT", "tracks %d", tracks);
    server.replyOK();
}

void commandListSessions(Server& server, CommandWords&)
{
    String owner = ownerOf(server);
    if (!server.isLoggedIn()) {
        // Only the project of this connection is the client's own.
        String name = connectionName(server);
        String* id = Store::makeSessionID(owner.cText(), name.cText());
        Path* path = store().sessionPath(id->cText());
        delete id;
        bool exists = Store::hasInfoFile(path->cText());
        delete path;
        if (exists)
            server.sendLine("HINT", "%s", name.cText());
        server.replyOK();
        return;
    }
    String* names[MaxListedSessions];
    int n = store().listSessions(owner.cText(), names, MaxListedSessions);
    for (int i = 0; i < n; i++) {
        String* encoded = Server::encodeName(names[i]->cText(), server.options().protocol);
        server.sendLine("HINT", "%s", encoded->cText());
        delete encoded;
        delete names[i];
    }
    server.replyOK();
}

// "removeSession NAME": deletes a project of the account logged in from the spool. A
// client without a login has only its connection's project, which it cannot name from
// another connection, so it is refused. The project this connection has open is closed
// first; one that another connection or a job holds is refused.
void commandRemoveSession(Server& server, CommandWords& words)
{
    if (!server.isLoggedIn())
        throw new Exception("removeSession needs a login");
    Server::checkNotOption(words.word[1], "session name");
    String name = projectName(server, words.word[1]);
    String owner = ownerOf(server);
    if (!Store::sessionIDFits(owner.cText(), name.cText()))
        throw new Exception("%s", Store::NameTooLong);
    std::unique_ptr<String> id(Store::makeSessionID(owner.cText(), name.cText()));
    std::unique_ptr<Path> path(store().sessionPath(id->cText()));
    struct stat st;
    if (lstat(path->cText(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw new Exception("no project %s in the spool", name.cText());
    Session* open = server.projectSession();
    if (open && id->equals(open->getId()))
        server.releaseProjectSession();
    try {
        store().removeSession(id->cText());
    } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        if (e->getMessage().equals("Cannot remove an active session."))
            throw new Exception("the project %s is in use", name.cText());
        throw owned.release();
    }
    Log::instance().log(
        2, String::EMPTY + "project " + name + " removed by connection " + server.connectionNo());
    server.replyOK();
}

// The upload commands check the login rule and their words themselves, so that a
// refusal after the byte count is known can drop the announced bytes (see
// FileCommands.cpp).
const CommandEntry table[] = {
    {"newSession", commandNewSession, true, 0, 1, nullptr},
    {"openSession", commandOpenSession, true, 0, 1, nullptr},
    {"closeSession", commandCloseSession, true, 0, AnyArgs, nullptr},
    {"getSessionInfo", commandGetSessionInfo, true, 2, 2, "in command %s"},
    {"listSessions", commandListSessions, true, 0, AnyArgs, nullptr},
    {"removeSession", commandRemoveSession, true, 1, 1, nullptr},
    {"putFile", FileCommands::putFile, false, 0, AnyArgs, nullptr},
    {"putFileStart", FileCommands::putFileStart, true, 1, 2, nullptr},
    {"putFileContinue", FileCommands::putFileContinue, false, 0, AnyArgs, nullptr},
    {"putFileEnd", FileCommands::putFileEnd, true, 2, 2, nullptr},
    {"putTrack", FileCommands::putTrack, false, 0, AnyArgs, nullptr},
    {"mkdir", FileCommands::mkdir, true, 3, 3, nullptr},
    {"remove", FileCommands::remove, true, 1, 1, nullptr},
    {"linkFile", FileCommands::linkFile, true, 2, 2, nullptr},
    {"linkTrack", FileCommands::linkTrack, true, 2, 2, nullptr},
    {"list", FileCommands::list, true, 1, 1, nullptr},
    {"stat", FileCommands::stat, true, 1, 1, nullptr},
    {nullptr, nullptr, false, 0, 0, nullptr},
};

} // namespace

const CommandEntry* projectCommandTable()
{
    return table;
}

void Server::releaseProjectSession()
{
    if (!session_)
        return;
    // An upload still open (a comparison with a local file too) is finished first.
    try {
        putFileEnd(-1, 0);
    } catch (Exception* e) {
        Log::instance().log(3, String::EMPTY + "releaseProjectSession: " + e->message);
        delete e;
    }
    Session* session = session_;
    session_ = nullptr;
    // The destructor finishes the open file and track, writes the info file and leaves
    // the store; it never throws.
    delete session;
}

void Server::getProjectCounts(
    const char* owner, const char* name, int* files, int* tracks, int* sizeKB)
{
    *files = *tracks = *sizeKB = 0;
    std::shared_ptr<Store> s = Store::current();
    if (!s)
        return;
    try {
        s->getSessionInfo(owner, name, files, tracks, sizeKB);
    } catch (Exception* e) {
        delete e;
        *files = *tracks = *sizeKB = 0;
    }
}
