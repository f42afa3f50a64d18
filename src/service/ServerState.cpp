// The session's state as the commands change it: who the client is, the protocol
// level, the open project and the project file being recorded.
#include "service/Server.h"

#include "service/LoginThrottle.h"

#include <cerrno>
#include <cstring>
#include <ctime>

// Changes one session's fields on behalf of the command handlers and gathers them into a
// JobRequester. The user ID is put together from the system name and the user words until logIn
// replaces it with the account name, so setSystem has to come before setUser for the name to show
// in it. A project file handed to startProjectFile belongs to the session until closeProjectFile.
void Server::replaceCommandLine(const char* line)
{
    std::strncpy(lineStr_, line, LineBytes - 1);
    lineStr_[LineBytes - 1] = '\0';
}

void Server::setSystem(const char* name, const char* info)
{
    systemName_ = name;
    if (info)
        systemInfo_ = info;
}

void Server::setUser(const char* word1, const char* word2)
{
    if (word1)
        userWord1_ = word1;
    if (word2)
        userWord2_ = word2;
    // A logged-in client keeps its ID. Otherwise system "s" with words "a" and "b" gives "s-a-b",
    // and a null word1 gives "s-b" even when an earlier first word is stored. The result of + is
    // not assigned, so this relies on it appending to id itself.
    if (!isLoggedIn()) {
        String id(systemName_);
        if (word1)
            id + "-" + userWord1_;
        id + "-" + userWord2_;
        userID_ = id;
    }
}

void Server::logIn(const char* account, const char* credential)
{
    userID_ = account;
    credential_ = credential;
    failedLogins_ = 0;
}

void Server::pauseAfterFailedLogin()
{
    int millis = LoginThrottle::pauseMillis(++failedLogins_);
    struct timespec t;
    t.tv_sec = millis / 1000;
    t.tv_nsec = long(millis % 1000) * 1000000L;
    // nanosleep puts the time not yet slept back into t, so a signal only splits the pause. 2500
    // ms starts as 2 s and 500000000 ns.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

JobRequester Server::requester() const
{
    JobRequester r;
    r.connectionNo = connectionNo_;
    r.connectedAt = connectedAt_;
    r.sessionStart = sessionStart_;
    r.bytesAnnounced = bytesAnnounced_;
    r.userID = userID_;
    r.userWord2 = userWord2_;
    r.peerName = peerName_;
    if (session_)
        r.project = sessionName_.cText();
    return r;
}

void Server::setProtocol(int level)
{
    options_.protocol = level;
    // The flags are only switched on here; going back to level 1 leaves them set.
    if (level > 1) {
        showCdrecord_ = true;
        showMkisofs_ = true;
    }
}

void Server::setProjectSession(Session* session, const char* name)
{
    if (session_)
        releaseProjectSession();
    session_ = session;
    sessionName_ = name;
}

void Server::startProjectFile(FILE* file)
{
    closeProjectFile();
    projectFile_ = file;
}

void Server::recordProjectLine(const char* line)
{
    if (!projectFile_)
        return;
    fputs(line, projectFile_);
    fputc('\n', projectFile_);
    fflush(projectFile_);
}

void Server::closeProjectFile()
{
    if (projectFile_) {
        fclose(projectFile_);
        // Null stops recordProjectLine from writing to the closed file and makes a second close do
        // nothing.
        projectFile_ = nullptr;
    }
}
