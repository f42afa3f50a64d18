// The base upload hooks of the protocol session: the project session takes the file.
#include "service/Server.h"

#include "foundation/Exception.h"
#include "spool/Session.h"

void Server::putFileStart(const char* name, const char*)
{
    requireSession();
    session_->putFileStart(name);
}

void Server::putFileContinue(UploadStream& in)
{
    requireSession();
    session_->putFileContinue(in);
    replyOK("file continued");
}

void Server::putFileEnd(int mode, time_t mtime)
{
    requireSession();
    session_->putFileEnd(mode, mtime);
}
