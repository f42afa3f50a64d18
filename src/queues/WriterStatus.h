// The status slot of one writer: who holds it, what it is doing, and what is known of
// its medium. Exactly MaxWriters slots exist for the life of the process.
//
// Slots have no lock: a slot is written by the thread that holds the writer (and reset
// by whoever claims it next) and read without locking by the status pages and status
// lines, which tolerate stale values of the int fields. Text fields are not safe to
// read that way: the pending line is kept under pendingMutex_, and the texts of disc
// (mediumType, preparerId) belong to the holder's thread alone. owner stays set after
// the holder's session has ended, so other threads must not follow it unless the
// connection registry vouches that the session still lives.
#pragma once

#include "foundation/String.h"
#include "parsers/DiscInfo.h"

#include <pthread.h>

class Server;

class WriterStatus {
public:
    static constexpr int MaxWriters = 20;

    // Writer states; stateName gives the texts the status pages show.
    enum State { Free = 0, Reserved, Blanking, CreatingImage, Writing, Fixating, Verifying, Reading };
    // "free", "reserved", "blanking", "creating image", "writing", "fixating",
    // "verifying", "reading"; "unknown" for any other value.
    static const char* stateName(int state);

    // Slot i (0 <= i < MaxWriters; anything else gives slot 0). The slots are built on
    // first use and never freed.
    static WriterStatus& slot(int i);
    // Index of the slot whose ownerPid is the calling thread's id, 0 when none matches.
    // The reader slot of a copy job holds the negated id and is not found, so the job's
    // thread finds the writer it writes with.
    static int ownSlotIndex();
    static WriterStatus& ownSlot() { return slot(ownSlotIndex()); }

    WriterStatus();
    ~WriterStatus();
    WriterStatus(const WriterStatus&) = delete;
    WriterStatus& operator=(const WriterStatus&) = delete;

    // The command line addressed to the holder ("W" forwarding), taken and emptied by
    // the holder's cancel check. Both take pendingMutex.
    void setPendingLine(const String& line);
    // A new heap String with the pending line, owned by the caller; null when none.
    // The slot's pending line is emptied.
    String* takePendingLine();

    int fifo = 100;            // buffer fill of the writing tool in percent
    Server* owner = nullptr;   // the protocol session that holds the writer
    int ownerPid = 0;          // thread id of the holder; negated for a copy's reader
    int state = Free;
    int percent = 0;           // progress of the current step
    int reservedUntil = 0;     // seconds since the epoch: end of the wait for a medium
    int burnFree = 1;          // buffer-underrun protection, as last read
    DiscInfo disc;
    int startedAt = 0;         // seconds since the epoch: start of the writer job

private:
    // Guards pendingLine_ only; taken alone (nothing is locked inside it).
    pthread_mutex_t pendingMutex_;
    String pendingLine_;
};
