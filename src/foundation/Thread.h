// Base of every worker thread: start() runs run() on a detached POSIX thread which
// deletes the object when run() returns. Nobody joins it or touches it after start().
#pragma once

class Thread {
public:
    Thread() = default;
    virtual ~Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // An Exception* that escapes run() is logged at level 1 as "Exception: " + message and
    // deleted; the object is deleted all the same.
    virtual void run() { }
    // When the thread cannot be created nothing is reported and the object stays undeleted;
    // returns false in that case so the starter may free it.
    bool start();
};
