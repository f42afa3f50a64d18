// The bounded FIFO of job ids behind the writer queues and the spool's waiting line.
#include "queues/Queue.h"

#include "foundation/Exception.h"

Queue::Queue(int capacity) : items_(nullptr), capacity_(capacity > 0 ? capacity : 1), count_(0)
{
    pthread_mutex_init(&mutex_, nullptr);
    items_ = new int[capacity_];
}

Queue::~Queue()
{
    delete[] items_;
    pthread_mutex_destroy(&mutex_);
}

void Queue::add(int id)
{
    pthread_mutex_lock(&mutex_);
    if (count_ >= capacity_) {
        pthread_mutex_unlock(&mutex_);
        throw new Exception("too many users at the same time");
    }
    // The ids fill items_[0] to items_[count_ - 1] without gaps, so an index is also a rank.
    // Duplicates are not checked for: an id added twice stands twice.
    items_[count_++] = id;
    pthread_mutex_unlock(&mutex_);
}

int Queue::getRank(int id)
{
    pthread_mutex_lock(&mutex_);
    // In a queue of the default capacity the real ranks are 0 to 999, so Absent is larger than
    // each of them.
    int rank = Absent;
    for (int i = 0; i < count_; i++) {
        if (items_[i] == id) {
            rank = i;
            break;
        }
    }
    pthread_mutex_unlock(&mutex_);
    return rank;
}

void Queue::remove(int id)
{
    pthread_mutex_lock(&mutex_);
    for (int i = 0; i < count_; i++) {
        if (items_[i] == id) {
            // Moves the later ids forward in order: removing 7 from 5, 7, 9 puts 9 at index 1 and
            // leaves a count of 2.
            for (int j = i + 1; j < count_; j++)
                items_[j - 1] = items_[j];
            count_--;
            break;
        }
    }
    pthread_mutex_unlock(&mutex_);
}

int Queue::size()
{
    pthread_mutex_lock(&mutex_);
    int n = count_;
    pthread_mutex_unlock(&mutex_);
    return n;
}
