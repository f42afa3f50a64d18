// The plain receiver, the baseline that uploads through the daemon are measured
// against: a process of its own, as the daemon is, that accepts connections on
// 127.0.0.1 and writes what each one sends to a file of its own in a folder. It reads
// as the daemon's sessions do: a line buffer of the daemon's size, then straight into
// pieces of the daemon's piece size (Session::CopyPieceBytes), each piece filled before
// it is written.
//
// Stream: everything a connection sends is file data (a plain sender's bytes).
// Pieces: the connection speaks the daemon's lines "putFileContinue N"; the N bytes
// after each go to the file and each is answered "OK file continued" once written, as
// the daemon does.
#pragma once

#include <string>
#include <sys/types.h>

class PlainReceiver {
public:
    enum Mode { Stream, Pieces };

    // Starts the receiver process (the PlainReceiver program beside the benchmarks);
    // the files go into dir. ok() is false when it did not start.
    PlainReceiver(const std::string& dir, Mode mode);
    // Ends the receiver process and waits for it.
    ~PlainReceiver();
    PlainReceiver(const PlainReceiver&) = delete;
    PlainReceiver& operator=(const PlainReceiver&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }

    // Waits until n more connections have ended and their files are closed (each file
    // is removed after, outside this wait); false when the receiver went away or a
    // minute passed.
    bool awaitClosed(int n);
    // Waits until every closed file is removed too; false as above.
    bool awaitRemoved();

private:
    pid_t pid_;
    int fromChild_; // the receiver's reports: its port, then a line per finished connection
    int toChild_; // closed to end the receiver
    int port_;
    int closed_, removed_; // reports taken so far
    std::string pending_;

    // Takes reports until want() holds; false when the receiver went away or a minute
    // passed.
    template<typename Want> bool await(Want want);
};
