// The protocol session every connection builds: the DVD session plus its own feature
// lines and the user ID that write protection puts on a disc.
#pragma once

#include "service/DVDplusRW.h"
#include "service/LocalLink.h"

#include <vector>

class Socket;

class ServerPro : public DVDplusRW {
public:
    // A session on the socket's descriptor; takes over the bytes still buffered in the
    // socket's input stream. The socket stays the caller's (it closes the descriptor).
    explicit ServerPro(Socket& socket);
    // A session on a connected descriptor without a Socket (tests, fuzzing); pending:
    // bytes already read from fd (copied).
    ServerPro(int fd, const char* pending, int pendingLength);
    // A session for a client inside this process on its end of a socket pair, acting
    // for the client at peerName (a dotted address, which the login limits and the
    // connection records use).
    ServerPro(int fd, const char* peerName);
    ~ServerPro() override;

    // Greeting, admission and the command loop until the client leaves (inherited).
    using Server::run;

private:
    ServerPro(Socket& socket, std::vector<char> pending);

public:
    // "Key: " + writeProtection + ", " + text, or a copy of text without a key.
    String* textHook(const String& text) override;
    // The base feature lines, then the DVD list, "managedAccounts", "writeProtection".
    void sendFeatures() override;
    // One numbered line 199 per writer: its number, name and state (who holds a
    // reservation and for how long when showUsers is on, the progress of a step).
    void sendWriterStatus() override;
    // The medium check with DVD types and user IDs (numbered lines 901-905), the table
    // of contents with the start of the last track.
    MediumPolicy mediumPolicy() const override { return MediumPolicy::DvdAndUserIDs; }

    // Uploads that name the client's own copy of the file on this machine become a
    // link to that copy once the bytes sent show it (LocalLinking.cpp).
    void putFileStart(const char* name, const char* localPath) override;
    void putFileContinue(UploadStream& in) override;
    void putFileEnd(int mode, time_t mtime) override;

private:
    LocalLink localLink_{*this};
};
