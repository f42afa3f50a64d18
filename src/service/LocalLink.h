// The comparison behind local file linking: an upload that names the client's own
// copy of the file on this machine is compared with that copy as it arrives, and
// becomes a symbolic link to it instead of a second copy in the spool.
//
// Owned by the connection's ServerPro, on its thread only. The link is made only when
// the bytes the client sent cover the start of the local file (its first `compareLimit`
// bytes, or the whole file when it is shorter); otherwise the upload is stored as an
// ordinary file with every byte the client sent.
#pragma once

#include "foundation/Path.h"
#include "foundation/String.h"

#include <cstdio>
#include <ctime>

class Server;
class UploadStream;

class LocalLink {
public:
    // How many leading bytes are compared.
    static constexpr int CompareLimit = 1048576;

    explicit LocalLink(Server& server);
    // Finishes an open comparison (as putFileEnd with mode -1 would).
    ~LocalLink();
    LocalLink(const LocalLink&) = delete;
    LocalLink& operator=(const LocalLink&) = delete;

    // The three upload hooks of the session (see Server).
    void start(const char* name, const char* localPath);
    void next(UploadStream& in);
    void end(int mode, time_t mtime);

    bool isComparing() const { return localFile_ != nullptr; }
    bool isLinked() const { return linked_; }

private:
    // Stores what was compared so far as an ordinary file of the project and closes
    // the comparison (the file stays open for the bytes that follow).
    void storeCompared(int length);
    void closeComparison();

    Server& server_;
    Path localPath_;
    FILE* localFile_;
    String localName_;
    char* compareBuffer_;
    int compared_;
    long long localSize_;
    bool linked_;
};
