// The writer status slots.
#include "queues/WriterStatus.h"

#include "foundation/SystemHelpers.h"

const char* WriterStatus::stateName(int state)
{
    static const char* const names[] = {"free", "reserved", "blanking", "creating image", "writing",
        "fixating", "verifying", "reading"};
    if (state < 0 || state >= (int)(sizeof names / sizeof names[0]))
        return "unknown";
    return names[state];
}

WriterStatus& WriterStatus::slot(int i)
{
    // Built once on first use (thread-safe static initialisation), never freed, so a
    // status page may read a slot at any time of the process's life.
    static WriterStatus* slots = new WriterStatus[WriterTable::MaxWriters];
    if (i < 0 || i >= WriterTable::MaxWriters)
        i = 0;
    return slots[i];
}

int WriterStatus::ownSlotIndex()
{
    int me = currentThreadId();
    for (int i = 0; i < WriterTable::MaxWriters; i++) {
        // A copy's reader slot holds the negated id, so it is not the thread's own.
        if (me != 0 && slot(i).ownerPid == me)
            return i;
    }
    return 0;
}

void WriterStatus::forgetThread(int tid)
{
    if (tid == 0)
        return;
    for (int i = 0; i < WriterTable::MaxWriters; i++) {
        WriterStatus& s = slot(i);
        int holder = s.ownerPid;
        if (holder == tid || holder == -tid)
            s.ownerPid.compare_exchange_strong(holder, 0);
    }
}

WriterStatus::WriterStatus()
{
    pthread_mutex_init(&mutex_, nullptr);
}

WriterStatus::~WriterStatus()
{
    pthread_mutex_destroy(&mutex_);
}

void WriterStatus::reserve(
    const void* holder, int holderPid, const String& user, const String& address, int until)
{
    pthread_mutex_lock(&mutex_);
    holderUser_.assign(user);
    holderAddress_.assign(address);
    reserved_ = true;
    owner = holder;
    ownerPid = holderPid;
    reservedUntil = until;
    state = Reserved;
    pthread_mutex_unlock(&mutex_);
}

String* WriterStatus::holder() const
{
    String* text = nullptr;
    pthread_mutex_lock(&mutex_);
    if (reserved_) {
        text = new String(holderUser_);
        *text + "@" + holderAddress_;
    }
    pthread_mutex_unlock(&mutex_);
    return text;
}

void WriterStatus::resetDisc()
{
    pthread_mutex_lock(&mutex_);
    disc.reset();
    pthread_mutex_unlock(&mutex_);
}

void WriterStatus::setMediumType(const String& type)
{
    pthread_mutex_lock(&mutex_);
    disc.mediumType.assign(type);
    pthread_mutex_unlock(&mutex_);
}

String* WriterStatus::mediumType() const
{
    pthread_mutex_lock(&mutex_);
    String* type = new String(disc.mediumType);
    pthread_mutex_unlock(&mutex_);
    return type;
}

void WriterStatus::setPendingLine(const String& line)
{
    pthread_mutex_lock(&mutex_);
    pendingLine_.assign(line);
    pthread_mutex_unlock(&mutex_);
}

String* WriterStatus::takePendingLine()
{
    String* line = nullptr;
    pthread_mutex_lock(&mutex_);
    if (!pendingLine_.isEmpty()) {
        line = new String(pendingLine_);
        pendingLine_.assign("");
    }
    pthread_mutex_unlock(&mutex_);
    return line;
}
