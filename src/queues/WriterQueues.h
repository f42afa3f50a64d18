// The writer queues: one queue of job ids per configured writer. A job stands in the
// queue of every writer that suits it and is served by the first writer at whose head
// it stands. Pure scheduling: nothing here waits, talks to a client or runs a tool.
//
// One instance exists per configuration: buildWriterQueues() replaces it after every
// load and reload (no protocol session is open then), current() reaches it. A page
// may be served during a reload: what current() returned stays alive while the
// caller holds it.
#pragma once

#include "foundation/String.h"
#include "queues/Queue.h"
#include "queues/WriterEntry.h"
#include "queues/WriterTable.h"

#include <memory>
#include <pthread.h>

class WriterQueues : public Queue {
public:
    // The per-writer queues of the writers[0 .. numOfQueues - 1] (numOfQueues is cut to
    // 0 .. WriterTable::MaxWriters), each of Queue::Capacity places; the writers'
    // maxSpeed tables are copied, since the writer table is rebuilt only together with
    // the queues.
    WriterQueues(const WriterEntry* writers, int numOfQueues);
    ~WriterQueues() override;

    // The queues of the process; null before the first build.
    static std::shared_ptr<WriterQueues> current();
    // Deletes the current queues and builds new ones from the writer table; logs
    // "numOfQueues = " + n at level 5 and "CD-writer used: \"" + typeName of writer 1 +
    // "\"" at level 1 (an empty name without writers). Never throws.
    static void buildWriterQueues();
    // Deletes the current queues, leaving none (tests).
    static void destroyCurrent();

    // True when writer i suits mediumType at speed: mediumType is one of the eight
    // names (an empty one counts as "CD-R") and the writer's maxSpeed for it is at
    // least speed, or 1 when speed is below 1 (so never a drive with speed 0 for it).
    bool suits(int i, const String& mediumType, int speed) const;
    // The number of writers that suit mediumType at speed (under the set's mutex).
    int countSuitable(const String& mediumType, int speed);
    // True when writers suit mediumType at speed and every one of them is paused
    // (WriterStatus::paused): a job for it waits until one is resumed.
    bool allPaused(const String& mediumType, int speed);

    // Appends id to the queue of every suitable writer, in writer order; returns how
    // many. Throws new Exception "No " + s + "x " + m + " writer available!" (s the
    // speed, at least 1; m the medium type) when none suits, and the queue's "too many
    // users at the same time" when one is full: the ids added before stay queued until
    // the caller's remove().
    int addToWriters(int id, const String& mediumType, int speed);
    // The same, only for the writers whose bit (1 << index) is set in writers: a copy
    // written again goes to another writer than the one that failed it.
    int addToWriters(int id, const String& mediumType, int speed, unsigned writers);
    // The bits (1 << index) of the writers that suit mediumType at speed.
    unsigned suitableWriters(const String& mediumType, int speed);
    // Every writer, for the masks above.
    static constexpr unsigned AllWriters = ~0u;
    // The smallest rank of id over the queues of writers that are not paused,
    // Queue::Absent when it is in none of them.
    // Each queue's rank is traced under the debug category "WriterQueues".
    int getRank(int id) override;
    // The writer whose queue has id at its head (one not paused before one paused
    // since the rank was read), -1 when none; id leaves every other
    // queue (those before the chosen one and all after it) and stays at the head of the
    // chosen one until remove(). With no head found, id leaves every queue.
    int takeWriter(int id);
    // Removes id from every writer queue.
    void remove(int id) override;

    // A job's place in the queues, for the scope of the job: on every way out of the
    // scope, also by an exception, id leaves every writer queue (remove(), which never
    // throws). The queues must outlive it.
    class Place {
    public:
        Place(WriterQueues& queues, int id) : queues_(queues), id_(id) { }
        ~Place() { queues_.remove(id_); }
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

    private:
        WriterQueues& queues_;
        int id_;
    };

    int getNumOfQueues() const { return numOfQueues_; }
    // The number of ids in queue i (0 for an i out of range); a snapshot for the pages.
    int queueLength(int i);

private:
    // Whether writer i is paused now (its status slot; read without a lock).
    static bool isPaused(int i);

    // The slot current() reads: read and replaced only through std::atomic_load and
    // std::atomic_store, and never destroyed, so a connection thread still at work
    // while the process exits never meets queues destroyed under it.
    static std::shared_ptr<WriterQueues>& currentSlot();

    // Guards the calls into queues_: held around every operation, and each Queue's own
    // mutex is taken inside it (the lock order is always WriterQueues, then Queue).
    pthread_mutex_t mutex_;
    Queue** queues_;
    int numOfQueues_;
    int maxSpeed_[WriterTable::MaxWriters][WriterEntry::NumMediumTypes];
};
