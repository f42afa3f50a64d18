// The comparison behind local file linking: an upload that names the client's own
// copy of the file on this machine is compared with that copy as it arrives, and
// becomes a symbolic link to it instead of a second copy in the spool.
//
// Owned by the connection's ServerPro, on its thread only. A local file takes part
// only when every local user could read it anyway: a regular file readable by others,
// every folder above it searchable by others. Any other path gives an ordinary upload
// from the start, so its answers are those of a file that does not match, and nothing
// the client could not read itself is confirmed or put onto its disc.
//
// The link is made at the end of the upload, and only when every byte the client sent
// equals the local file and the local file ends there. An upload that differs anywhere,
// or is shorter or longer than the local file, is stored as an ordinary file with every
// byte the client sent: the first `CompareLimit` bytes are kept for that, the verified
// bytes after them are read again from the local file, and when those are no longer
// what was verified (the file changed meanwhile) the upload fails and nothing of it
// stays in the project.
#pragma once

#include "foundation/Path.h"
#include "foundation/String.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>

class Server;
class UploadStream;

// A 64-bit check value of a run of bytes, the same however the run is cut into
// pieces. It only has to notice a local file that changed while it was compared
// (nobody gains by a collision: the link itself trusts the file's owner), so it is
// quick rather than cryptographic.
class RunCheck {
public:
    void add(const char* bytes, size_t length);
    uint64_t value() const;

private:
    uint64_t state_ = 0x6A09E667F3BCC908ULL;
    unsigned char carry_[8] = {};
    size_t carried_ = 0;
};

class LocalLink {
public:
    // How many leading bytes are kept while they are compared.
    static constexpr int CompareLimit = 1048576;

    explicit LocalLink(Server& server);
    // Finishes an open comparison (as putFileEnd with mode -1 would).
    ~LocalLink();
    LocalLink(const LocalLink&) = delete;
    LocalLink& operator=(const LocalLink&) = delete;

    // The three upload hooks of the session (see Server). next() answers "file linked"
    // while everything sent so far is the whole local file (more bytes still turn it
    // into an ordinary file), "file continued" otherwise. Throws "unexpected end of
    // inStream", "The local file <path> changed during the upload", and the failures
    // of the project session.
    void start(const char* name, const char* localPath);
    void next(UploadStream& in);
    void end(int mode, time_t mtime);

    bool isComparing() const { return localFile_ != nullptr; }
    bool isLinked() const { return linked_; }

private:
    // Opens path for reading when every local user could read that file: a regular
    // file readable by others whose folders, symbolic links resolved, are all
    // searchable by others. Null for anything else.
    static FILE* openShared(const char* path);
    // Stores what the client sent so far, then extra, as an ordinary file of the
    // project and closes the comparison (the file stays open for the bytes that follow).
    void storeSent(const char* extra, int extraLength);
    // Writes the verified bytes after the kept ones again from the local file into the
    // project's open file; false when they are not the bytes verified.
    bool copyVerified(FILE* local);
    // True when the local file has no byte after those compared.
    bool atLocalEnd();
    void closeComparison();

    Server& server_;
    Path localPath_;
    FILE* localFile_;
    String localName_;
    std::unique_ptr<char[]> compareBuffer_;
    int64_t compared_;
    // The check value of the verified bytes after the kept ones.
    RunCheck tailCheck_;
    bool linked_;
};
