// The lingering close of finished connections, done by one thread for all of them.
//
// Closing a socket with unread input makes the kernel reset the connection, and the
// peer may lose the last reply; so the sending side is shut down first and what the
// peer still sends is read and dropped until it closes or stays silent. Done on the
// connection's own thread that wait held a thread per finished or refused
// connection for up to ten seconds; here one thread waits for all of them at once.
#pragma once

#include <pthread.h>
#include <vector>

class LingeringClose {
public:
    // The one closer of the process.
    static LingeringClose& instance();

    // Creates the closing thread and its wake-up pipe, once; the server calls it at
    // start, so that the descriptors it holds are there before the first connection
    // (a resource count taken later sees no new ones). take() starts it when nobody did.
    // False when the thread or the pipe could not be made: take() then closes at once.
    bool start();

    // Takes the connected descriptor fd (owned from now on) and returns within
    // QuickMillis. Its sending side is shut down; what the peer still sends is read and
    // dropped for as long as data comes within lingerMillis of the last piece and the
    // peer has not closed; then fd is closed. A peer that closes within QuickMillis (a
    // client that quit) is closed here, without the closing thread. With MaxHeld
    // descriptors already lingering, or without its thread, fd is closed at once.
    void take(int fd, int lingerMillis);

    // The number of descriptors lingering now (a snapshot).
    int held();

    // A peer that keeps many closes open cannot run the process out of descriptors.
    static const int MaxHeld = 1024;
    static const int QuickMillis = 1;

private:
    LingeringClose();
    // Creates the thread and its wake-up pipe; false when that failed.
    bool startLocked();
    static void* threadEntry(void* self);
    void run();

    struct Entry {
        int fd;
        int lingerMillis;
        long deadline; // monotonic milliseconds
    };

    // Guards incoming_, count_ and started_; taken alone.
    pthread_mutex_t mutex_;
    std::vector<Entry> incoming_; // handed over, not yet seen by the thread
    int count_ = 0; // incoming_ and those the thread holds
    bool started_ = false;
    int wake_[2] = {-1, -1}; // a byte in the pipe wakes the thread
};
