// The writer status slots.
#include "queues/WriterStatus.h"

#include "foundation/Exception.h"

// Keeps one status slot per writer for the life of the process, filled by the thread that holds
// the writer and read by others. The numbers are atomics that need no lock, while the shared texts
// are copied in and out under the slot's mutex, so callers get heap strings of their own to
// delete.
const char* WriterStatus::stateName(int state)
{
    // A text's position is its State value, so this list and the enum must change together.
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
        throw new Exception("no writer slot %d", i);
    return slots[i];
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
    // These atomic stores keep their order, so a reader that sees this Reserved without taking the
    // mutex also finds owner, ownerPid and reservedUntil already set.
    state = Reserved;
    pthread_mutex_unlock(&mutex_);
}

String* WriterStatus::holder() const
{
    String* text = nullptr;
    pthread_mutex_lock(&mutex_);
    // No method sets reserved_ back, so the result stays non-null after the job has ended; state
    // tells whether the writer is busy now.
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
    // Copying and emptying under one lock hands a line to one caller only. An empty line counts as
    // none, and a line set before the last was taken replaces it.
    if (!pendingLine_.isEmpty()) {
        line = new String(pendingLine_);
        pendingLine_.assign("");
    }
    pthread_mutex_unlock(&mutex_);
    return line;
}
