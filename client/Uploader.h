// Sends a checked UploadPlan into the open project of a protocol session: small files
// with "putFile", larger ones in pieces with "putFileStart", "putFileContinue" and
// "putFileEnd", directories with "mkdir" after their contents, tracks with "putTrack";
// one bar for the whole upload.
//
// The commands are sent ahead of their replies (at most Window unanswered): the server
// answers each in order, and a refused upload command still reads its announced bytes,
// so the stream stays in step while the round trips overlap.
#pragma once

#include <cstddef>
#include <deque>

class Display;
class ProtocolSession;
class UploadPlan;
struct UploadItem;

class Uploader {
public:
    Uploader(ProtocolSession& session, Display& display) : session_(session), display_(display) { }

    // Uploads every item. A refusal of the server throws ClientError(ExitJobFailed)
    // naming the item and the server's text; a file that changed size since the plan
    // was made is sent as it is now and, when it shrank during its last piece, refused
    // with its name (the missing bytes are sent as zeros so the protocol stays in step,
    // then the server's copy is removed).
    void upload(const UploadPlan& plan);

private:
    void file(const UploadItem& item);
    void track(const UploadItem& item);
    void directory(const UploadItem& item);
    // Sends count bytes of fd from offset, or fewer plus zeros when the file ended;
    // returns the bytes that came from the file.
    long long sendPiece(int fd, long long offset, long long count);
    void showProgress();
    // Notes that the command just sent for item awaits its reply; reads the oldest
    // reply when Window are unanswered.
    void expectOK(const char* what, const UploadItem& item);
    // Reads the oldest awaited reply; a refusal throws naming its item.
    void readReply(int millis = CommandMillis);
    // Reads every awaited reply.
    void drain();

    struct Awaited {
        const char* what;
        const UploadItem* item;
    };
    static constexpr size_t Window = 16;
    static constexpr int CommandMillis = 120000;
    // How long a refusal may take to arrive after a write to its server failed.
    static constexpr int RefusalMillis = 2000;

    ProtocolSession& session_;
    Display& display_;
    long long done_ = 0;
    long long total_ = 0;
    std::deque<Awaited> awaited_;
};
