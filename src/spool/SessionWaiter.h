// What the store needs from a connection that waits for a session slot.
//
// The store lies below the protocol session, which knows how to wait (polling, rank
// hints, answers and cancel from the client); the protocol side implements this.
#pragma once

class Queue;

class SessionWaiter {
public:
    virtual ~SessionWaiter() = default;
    // Waits until id's rank in queue is at most limit; 0, or non-zero when the user
    // cancelled the wait.
    virtual int waitForSlot(Queue& queue, int limit, int id) = 0;
};
