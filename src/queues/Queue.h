// A bounded first-in first-out line of job ids with its own lock.
#pragma once

#include <pthread.h>

class Queue {
public:
    // The number of places of every queue of the server.
    static constexpr int Capacity = 1000;
    // The rank getRank reports for an id that is not in the queue.
    static constexpr int Absent = 1000;

    // An empty queue of `capacity` places (Capacity when not given; at least 1).
    explicit Queue(int capacity = Capacity);
    virtual ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Appends id. A full queue throws new Exception "too many users at the same time"
    // (the lock is released first).
    virtual void add(int id);
    // Index of the first occurrence of id, 0 being the head; Absent when id is not there.
    virtual int getRank(int id);
    // Removes the first occurrence of id, closing the gap; nothing when absent.
    virtual void remove(int id);

    // The number of ids in the queue (a snapshot).
    int size();

private:
    // Guards items_ and count_; taken inside the WriterQueues lock, nothing is locked
    // while it is held.
    pthread_mutex_t mutex_;
    int* items_;
    int capacity_;
    int count_;
};
