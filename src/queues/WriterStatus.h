// The status slot of one writer: who holds it, what it is doing, and what is known of
// its medium. Exactly WriterTable::MaxWriters slots exist for the life of the process.
//
// A slot is written by the thread that holds the writer (and reset by whoever claims
// it next) and read at any time by the status pages, the status lines and the store's
// wait for the writers. So every number that others read is an atomic: a reader may
// see a value a moment old, never a torn one. The texts are kept under the slot's
// mutex: the pending line, the holder's user and address (copied in at every
// reservation, so no reader follows owner into a session that may be changing them or
// may have ended), and the medium type of disc, which other threads read through
// mediumType(). The other fields of disc belong to the holder's thread alone; the
// holder reaches its slot through the job context it built at the claim.
#pragma once

#include "foundation/String.h"
#include "parsers/DiscInfo.h"
#include "queues/WriterTable.h"

#include <atomic>
#include <pthread.h>

class WriterStatus {
public:
    // Writer states; stateName gives the texts the status pages show.
    enum State {
        Free = 0,
        Reserved,
        Blanking,
        CreatingImage,
        Writing,
        Fixating,
        Verifying,
        Reading
    };
    // "free", "reserved", "blanking", "creating image", "writing", "fixating",
    // "verifying", "reading"; "unknown" for any other value.
    static const char* stateName(int state);

    // Slot i, 0 <= i < WriterTable::MaxWriters. Throws new Exception "no writer slot " + i for any
    // other index: a bad index is a programming error, never another writer's slot.
    // The slots are built on first use and never freed.
    static WriterStatus& slot(int i);

    WriterStatus();
    ~WriterStatus();
    WriterStatus(const WriterStatus&) = delete;
    WriterStatus& operator=(const WriterStatus&) = delete;

    // Marks the writer as reserved for owner's job on thread ownerPid (negated for a
    // copy's reader) until the time reservedUntil (0 while the job has only claimed
    // it): stores the holder's user and address (a copy of each), owner, ownerPid and
    // reservedUntil, and the state last, so a reader that sees the state Reserved finds
    // the new holder. Takes the slot's mutex.
    void reserve(const void* owner, int ownerPid, const String& user, const String& address,
        int reservedUntil);
    // The holder's user and address joined by "@", as copied by the last reserve(); a
    // new heap String owned by the caller, null when the slot was never reserved.
    // Takes the slot's mutex.
    String* holder() const;

    // disc back to its reset values (at every reservation). Takes the slot's mutex.
    void resetDisc();
    // The medium type of disc: the holder sets it through setMediumType only, since
    // other threads read it through mediumType (a new heap String owned by the caller).
    // Both take the slot's mutex.
    void setMediumType(const String& type);
    String* mediumType() const;

    // The command line addressed to the holder ("W" forwarding), taken and emptied by
    // the holder's cancel check. Both take the slot's mutex.
    void setPendingLine(const String& line);
    // A new heap String with the pending line, owned by the caller; null when none.
    // The slot's pending line is emptied.
    String* takePendingLine();

    std::atomic<int> fifo{100}; // buffer fill of the writing tool in percent
    std::atomic<const void*> owner{
        nullptr}; // the session that holds the writer; only compared, never followed
    std::atomic<int> ownerPid{0}; // thread id of the holder; negated for a copy's reader
    // (a record of who holds it, never used to find a thread's writer)
    std::atomic<int> state{Free};
    std::atomic<int> percent{0}; // progress of the current step
    std::atomic<int> reservedUntil{0}; // seconds since the epoch: end of the wait for a medium
    std::atomic<int> burnFree{1}; // buffer-underrun protection, as last read
    DiscInfo disc; // the holder's; its medium type through the calls above
    std::atomic<int> startedAt{0}; // seconds since the epoch: start of the writer job
    // Writer health (kept by the jobs' WriterHealth, which owns the why and the since):
    // a paused writer is passed by in the queues; failuresInARow counts the copies it
    // failed since the last one it wrote.
    std::atomic<bool> paused{false};
    std::atomic<int> failuresInARow{0};

    // Copies this writer ended since the server started, and the bytes of those written;
    // counted by the thread that wrote them (UsageRecords::countCopy), kept across
    // reloads, read by the metrics page.
    std::atomic<long long> copiesWritten{0};
    std::atomic<long long> copiesFailed{0};
    std::atomic<long long> writtenBytes{0};

private:
    // Guards pendingLine_, holderUser_, holderAddress_, reserved_ and the medium type
    // of disc; taken alone (nothing is locked inside it).
    mutable pthread_mutex_t mutex_;
    String pendingLine_;
    String holderUser_;
    String holderAddress_;
    bool reserved_ = false;
};
