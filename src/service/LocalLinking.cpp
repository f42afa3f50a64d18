// Local file linking: the upload hooks of ServerPro and the comparison behind them.
#include "service/LocalLink.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "service/Server.h"
#include "service/ServerPro.h"
#include "spool/Session.h"
#include "spool/UploadStream.h"

#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace {

// The local file is read in pieces of this size while it is compared.
const int LocalPieceBytes = 65536;

}  // namespace

void ServerPro::putFileStart(const char* name, const char* localPath)
{
    localLink_.start(name, localPath);
}

void ServerPro::putFileContinue(UploadStream& in)
{
    localLink_.next(in);
}

void ServerPro::putFileEnd(int mode, time_t mtime)
{
    localLink_.end(mode, mtime);
}

LocalLink::LocalLink(Server& server)
    : server_(server), localFile_(nullptr), compareBuffer_(nullptr), compared_(0), localSize_(0), linked_(false)
{
}

LocalLink::~LocalLink()
{
    if (localFile_ && server_.projectSession()) {
        try {
            end(-1, 0);
        } catch (Exception* e) {
            delete e;
        }
    }
    closeComparison();
}

void LocalLink::closeComparison()
{
    if (localFile_) {
        fclose(localFile_);
        localFile_ = nullptr;
    }
    delete[] compareBuffer_;
    compareBuffer_ = nullptr;
}

void LocalLink::start(const char* name, const char* localPath)
{
    server_.requireSession();
    // A comparison still open ends as its upload would have ended without a mode.
    if (localFile_)
        end(-1, 0);
    closeComparison();
    linked_ = false;
    if (localPath && server_.peerName().equals("127.0.0.1")) {
        Path path(localPath);
        struct stat st;
        FILE* f = nullptr;
        if (::stat(path.cText(), &st) == 0 && S_ISREG(st.st_mode))
            f = fopen(path.cText(), "rb");
        if (f) {
            localPath_ = path;
            localFile_ = f;
            localSize_ = st.st_size;
            localName_ = name;
            compareBuffer_ = new char[CompareLimit];
            compared_ = 0;
            return;
        }
    }
    server_.projectSession()->putFileStart(name);
}

void LocalLink::storeCompared(int length)
{
    Log::instance().log(3, String::EMPTY + localPath_ + " does not match");
    char* bytes = compareBuffer_;
    compareBuffer_ = nullptr;
    closeComparison();
    try {
        server_.projectSession()->putFileStart(localName_.cText());
        if (length > 0)
            server_.projectSession()->putFileContinue(bytes, length);
    } catch (Exception*) {
        delete[] bytes;
        throw;
    }
    delete[] bytes;
}

void LocalLink::next(UploadStream& in)
{
    server_.requireSession();
    if (linked_) {
        in.drain();
        server_.replyOK("file linked");
        return;
    }
    if (!localFile_) {
        server_.projectSession()->putFileContinue(in);
        server_.replyOK("file continued");
        return;
    }
    std::vector<char> buffer(LocalPieceBytes);
    char* local = buffer.data();
    while (in.remaining() > 0 && compared_ < CompareLimit) {
        int chunk = CompareLimit - compared_;
        if (chunk > LocalPieceBytes)
            chunk = LocalPieceBytes;
        if (chunk > in.remaining())
            chunk = static_cast<int>(in.remaining());
        int got = in.readFully(compareBuffer_ + compared_, chunk);
        if (got < chunk)
            throw new Exception("unexpected end of inStream");
        size_t n = fread(local, 1, static_cast<size_t>(chunk), localFile_);
        if (n < static_cast<size_t>(chunk) || memcmp(local, compareBuffer_ + compared_, chunk) != 0) {
            storeCompared(compared_ + chunk);
            server_.projectSession()->putFileContinue(in);
            server_.replyOK("file continued");
            return;
        }
        compared_ += chunk;
    }
    if (compared_ == CompareLimit) {
        in.drain();
        closeComparison();
        server_.projectSession()->linkFile(localPath_.cText(), localName_.cText());
        linked_ = true;
        server_.replyOK("file linked");
        return;
    }
    server_.replyOK("file continued");
}

void LocalLink::end(int mode, time_t mtime)
{
    server_.requireSession();
    if (linked_)
        return;
    if (!localFile_) {
        server_.projectSession()->putFileEnd(mode, mtime);
        return;
    }
    // Every byte sent matched the start of the local file. Only when they were the
    // whole local file has the client shown it: a link to more than it sent would put
    // bytes onto the disc that the client never had.
    if (compared_ == localSize_) {
        closeComparison();
        server_.projectSession()->linkFile(localPath_.cText(), localName_.cText());
        linked_ = true;
        return;
    }
    storeCompared(compared_);
    server_.projectSession()->putFileEnd(mode, mtime);
}
