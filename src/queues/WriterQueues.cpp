// The writer queues: suitability, ranks over all writers and the choice of a writer.
#include "queues/WriterQueues.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/MutexLock.h"
#include "queues/WriterStatus.h"

// Schedules jobs over one queue per writer: an id is put into the queue of each suitable writer,
// its rank is the smallest over the unpaused ones, and takeWriter leaves it in a single queue,
// where it stays until remove. Suitability comes from speeds copied at construction, while the
// paused flag is read live from WriterStatus. The set's mutex makes each operation over several
// queues one step. The current set is published through one shared pointer, so a rebuild never
// pulls queues away from a caller that still holds them.
std::shared_ptr<WriterQueues>& WriterQueues::currentSlot()
{
    static std::shared_ptr<WriterQueues>* current = new std::shared_ptr<WriterQueues>();
    return *current;
}

WriterQueues::WriterQueues(const WriterEntry* writers, int numOfQueues)
    : Queue(Queue::Capacity), queues_(nullptr), numOfQueues_(0)
{
    pthread_mutex_init(&mutex_, nullptr);
    if (numOfQueues < 0)
        numOfQueues = 0;
    if (numOfQueues > WriterTable::MaxWriters)
        numOfQueues = WriterTable::MaxWriters;
    numOfQueues_ = numOfQueues;
    queues_ = new Queue*[numOfQueues_ > 0 ? numOfQueues_ : 1];
    for (int i = 0; i < numOfQueues_; i++) {
        queues_[i] = new Queue(Queue::Capacity);
        for (int m = 0; m < WriterEntry::NumMediumTypes; m++)
            maxSpeed_[i][m] = writers[i].maxSpeed[m];
    }
}

WriterQueues::~WriterQueues()
{
    for (int i = 0; i < numOfQueues_; i++)
        delete queues_[i];
    delete[] queues_;
    pthread_mutex_destroy(&mutex_);
}

std::shared_ptr<WriterQueues> WriterQueues::current()
{
    return std::atomic_load(&currentSlot());
}

void WriterQueues::buildWriterQueues()
{
    // From here until the store below current() returns null, so a caller must expect an empty
    // pointer during a reload. The new set is published only once it is fully built.
    destroyCurrent();
    WriterTable& table = WriterTable::instance();
    int n = table.getNumWriters();
    WriterEntry entries[WriterTable::MaxWriters];
    for (int i = 0; i < n && i < WriterTable::MaxWriters; i++)
        entries[i] = table.getEntry(i);
    auto queues = std::make_shared<WriterQueues>(entries, n);
    Log::instance().log(5, String::EMPTY + "numOfQueues = " + queues->getNumOfQueues());
    std::atomic_store(&currentSlot(), queues);
    Log::instance().log(1,
        String::EMPTY + "CD-writer used: \"" + (n > 0 ? entries[0].typeName.cText() : "") + "\"");
}

void WriterQueues::destroyCurrent()
{
    std::atomic_store(&currentSlot(), std::shared_ptr<WriterQueues>());
}

bool WriterQueues::suits(int i, const String& mediumType, int speed) const
{
    if (i < 0 || i >= numOfQueues_)
        return false;
    // For example, an empty type with speed 0 is looked up as "CD-R", index 1, and then needs a
    // maxSpeed of at least 1.
    int m = WriterEntry::mediumTypeIndex(mediumType.isEmpty() ? "CD-R" : mediumType.cText());
    if (m < 0)
        return false;
    // A drive suits only a medium it can write (or, for "CD", read): a speed below 1
    // asks for 1, never for a drive whose speed for the medium is 0.
    return maxSpeed_[i][m] >= (speed < 1 ? 1 : speed);
}

int WriterQueues::countSuitable(const String& mediumType, int speed)
{
    pthread_mutex_lock(&mutex_);
    int count = 0;
    for (int i = 0; i < numOfQueues_; i++)
        if (suits(i, mediumType, speed))
            count++;
    pthread_mutex_unlock(&mutex_);
    return count;
}

// The masks shift 1u by a writer index; a shift by the full width of a 32-bit unsigned would be
// undefined.
static_assert(WriterTable::MaxWriters <= 32, "one bit a writer in the masks");

unsigned WriterQueues::suitableWriters(const String& mediumType, int speed)
{
    MutexLock lock(mutex_);
    unsigned writers = 0;
    // If writers 0 and 2 suit, the result is 1 | 4 = 5.
    for (int i = 0; i < numOfQueues_; i++)
        if (suits(i, mediumType, speed))
            writers |= 1u << i;
    return writers;
}

bool WriterQueues::isPaused(int i)
{
    return WriterStatus::slot(i).paused.load();
}

bool WriterQueues::allPaused(const String& mediumType, int speed)
{
    MutexLock lock(mutex_);
    int suitable = 0;
    for (int i = 0; i < numOfQueues_; i++) {
        if (!suits(i, mediumType, speed))
            continue;
        if (!isPaused(i))
            return false;
        suitable++;
    }
    // With no suitable writer the answer is false, so "none suits" is not mistaken for "all are
    // paused".
    return suitable > 0;
}

int WriterQueues::addToWriters(int id, const String& mediumType, int speed)
{
    return addToWriters(id, mediumType, speed, AllWriters);
}

int WriterQueues::addToWriters(int id, const String& mediumType, int speed, unsigned writers)
{
    int added = 0;
    {
        // One lock spans all the appends, so two jobs stand in the same relative order in every
        // queue they both join here. The block ends before the count is checked, so the exception
        // below is thrown with the mutex free.
        MutexLock lock(mutex_);
        for (int i = 0; i < numOfQueues_; i++) {
            if (!(writers & (1u << i)) || !suits(i, mediumType, speed))
                continue;
            queues_[i]->add(id);
            added++;
        }
    }
    if (added == 0)
        throw new Exception(String::EMPTY + "No " + (speed < 1 ? 1 : speed) + "x " +
            (mediumType.isEmpty() ? "CD-R" : mediumType.cText()) + " writer available!");
    return added;
}

int WriterQueues::getRank(int id)
{
    Log& log = Log::instance();
    bool trace = log.debugEnabled("WriterQueues");
    pthread_mutex_lock(&mutex_);
    // A full queue has ranks 0 to 999, so Absent (1000) loses to any rank found. Ranks 3, 1 and
    // Absent give 1, or 3 when the second writer is paused.
    int best = Queue::Absent;
    for (int i = 0; i < numOfQueues_; i++) {
        int rank = queues_[i]->getRank(id);
        if (trace)
            log.debug("WriterQueues", "getRank queue = %d rank = %d", i, rank);
        // A paused writer serves no one, so its place counts for nothing.
        if (rank < best && !isPaused(i))
            best = rank;
    }
    pthread_mutex_unlock(&mutex_);
    return best;
}

int WriterQueues::takeWriter(int id)
{
    pthread_mutex_lock(&mutex_);
    int chosen = -1;
    // A writer paused since the rank was read is taken only when no other has the id
    // at its head: the job was already given it, and a job never loses its turn.
    for (int i = 0; i < numOfQueues_ && chosen < 0; i++)
        if (!isPaused(i) && queues_[i]->getRank(id) == 0)
            chosen = i;
    for (int i = 0; i < numOfQueues_ && chosen < 0; i++)
        if (queues_[i]->getRank(id) == 0)
            chosen = i;
    // With id at rank 0 in queues 1 and 2 and at rank 4 in queue 0, queue 1 is chosen and the
    // other two drop it. Staying at the head of queue 1 keeps later jobs there at rank 1 or more.
    // If chosen is still -1, no index equals it and every queue drops the id.
    for (int i = 0; i < numOfQueues_; i++)
        if (i != chosen)
            queues_[i]->remove(id);
    pthread_mutex_unlock(&mutex_);
    return chosen;
}

void WriterQueues::remove(int id)
{
    pthread_mutex_lock(&mutex_);
    // A queue without the id ignores the call, so this may follow takeWriter or be repeated.
    for (int i = 0; i < numOfQueues_; i++)
        queues_[i]->remove(id);
    pthread_mutex_unlock(&mutex_);
}

int WriterQueues::queueLength(int i)
{
    pthread_mutex_lock(&mutex_);
    int n = i >= 0 && i < numOfQueues_ ? queues_[i]->size() : 0;
    pthread_mutex_unlock(&mutex_);
    return n;
}
