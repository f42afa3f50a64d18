// Tests of the bounded FIFO of job ids.
#include "queues/Queue.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

TEST(QueueTest, RanksFollowArrivalAndCloseGaps)
{
    Queue q;
    // An id may be queued twice; the queue doesn't merge duplicates.
    for (int id : {7, 3, 9, 3})
        q.add(id);
    EXPECT_EQ(0, q.getRank(7));
    EXPECT_EQ(1, q.getRank(3)); // the first occurrence
    EXPECT_EQ(2, q.getRank(9));
    EXPECT_EQ(Queue::Absent, q.getRank(42));
    // Takes out the first 3 only: 7, 3, 9, 3 becomes 7, 9, 3, so 9 moves up to 1 and the other 3
    // to 2.
    q.remove(3);
    EXPECT_EQ(1, q.getRank(9));
    EXPECT_EQ(2, q.getRank(3));
    q.remove(42); // absent: nothing happens
    q.remove(7);
    EXPECT_EQ(0, q.getRank(9));
    EXPECT_EQ(2, q.size());
}

TEST(QueueTest, TheThousandAndFirstIdIsRefused)
{
    Queue q;
    for (int i = 0; i < Queue::Capacity; i++)
        q.add(i);
    try {
        q.add(1000);
        FAIL() << "no exception";
    } catch (Exception* e) {
        // The exception is thrown as a pointer, so the catcher owns it and has to free it.
        std::unique_ptr<Exception> caught(e);
        EXPECT_STREQ("too many users at the same time", e->message.cText());
    }
    // The lock was released: the queue goes on working.
    q.remove(0);
    q.add(1000);
    // One id left and one came, so the newcomer is in the last place.
    EXPECT_EQ(Queue::Capacity - 1, q.getRank(1000));
}

TEST(QueueTest, ConcurrentAddAndRemoveKeepTheCount)
{
    Queue q;
    std::vector<std::thread> threads;
    // Each thread has its own range, t * 1000 up to t * 1000 + 499, so no thread removes another's
    // id. At most 8 ids are queued at once, far from the limit. Lost updates would show in the
    // final size.
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&q, t] {
            for (int i = 0; i < 500; i++) {
                q.add(t * 1000 + i);
                q.remove(t * 1000 + i);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, q.size());
}
