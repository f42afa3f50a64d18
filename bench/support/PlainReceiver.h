// The plain receiver of the client benchmark: accepts connections on 127.0.0.1 and
// writes everything each one sends to a file of its own in a folder, 64 KiB at a time.
// It is the baseline an upload through the daemon is measured against.
#pragma once

#include <string>

class PlainReceiver {
public:
    // Listens on a free port of 127.0.0.1; the files go into dir.
    explicit PlainReceiver(const std::string& dir);
    ~PlainReceiver();
    PlainReceiver(const PlainReceiver&) = delete;
    PlainReceiver& operator=(const PlainReceiver&) = delete;

    int port() const { return port_; }

    // Serves n connections, each on its own thread, until each ends; the file of a
    // connection is removed after it ended (the sender's clock stops at the end).
    void serve(int n);

private:
    std::string dir_;
    int listen_;
    int port_;
};
