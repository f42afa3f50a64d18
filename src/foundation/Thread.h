// Base of every worker thread: start() runs run() on a detached POSIX thread which
// deletes the object when run() returns. Nobody joins it or touches it after start().
#pragma once

class Thread {
public:
    Thread() = default;
    virtual ~Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    virtual void run() {}
    // When the thread cannot be created nothing is reported and the object stays undeleted;
    // returns false in that case so the starter may free it.
    bool start();
};
