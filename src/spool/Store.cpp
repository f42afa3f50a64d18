// The spool store: session directories, the waiting line for session slots, space.
#include "spool/Store.h"

#include "config/Config.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/MonotonicClock.h"
#include "foundation/MutexLock.h"
#include "foundation/SystemHelpers.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"
#include "spool/EvictionGuard.h"
#include "spool/Session.h"
#include "spool/SessionInfo.h"
#include "spool/SessionWaiter.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

const char* const Store::InfoFileName = "Pyxserver.info";
const char* const Store::NameTooLong = "The session name is too long: user name and session name "
                                       "may have at most 63 characters together.";
std::atomic<long long> Store::evictionsTotal_{0};
std::atomic<long long> Store::uploadedBytesTotal_{0};

std::shared_ptr<Store>& Store::currentSlot()
{
    static std::shared_ptr<Store>* current = new std::shared_ptr<Store>();
    return *current;
}

namespace {
const int64_t MB = 1048576;

std::atomic<EvictionGuard*> evictionGuard{nullptr};

bool guarded(const char* id)
{
    EvictionGuard* guard = evictionGuard.load();
    return guard && guard->keeps(id);
}

// A formatted line at level (the log has formatted forms for levels 3 and 4 only).
void logAt(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logAt(int level, const char* format, ...)
{
    if (!Log::instance().accepts(level))
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Log::instance().log(level, text);
}
} // namespace

std::shared_ptr<Store> Store::current()
{
    return std::atomic_load(&currentSlot());
}

bool Store::rebuild()
{
    destroyCurrent();
    try {
        std::atomic_store(&currentSlot(), std::make_shared<Store>());
        return true;
    } catch (Exception* e) {
        Log::instance().log(1, String::EMPTY + "Store: " + e->message);
        delete e;
        return false;
    }
}

void Store::destroyCurrent()
{
    std::shared_ptr<Store> old = std::atomic_exchange(&currentSlot(), std::shared_ptr<Store>());
    // A page may still hold the old store; its cleaner must not go on deleting in the
    // spool that the next store counts.
    if (old)
        old->stopCleaner();
}

Store::Store()
    : maxOpenSessions_(0), openSessions_(0), sessionsTotal_(0), sessions_(nullptr),
      queue_(Queue::Capacity), blockSize_(1), reservedBlocks_(0), maxSizeInKBytes_(0),
      sizeInKBytes_(0), highestAnonymousNo_(0), imageOnTheFly_(true), maxMBytesPerSession_(0),
      numWriters_(0), freeBlocks_(-1), reserved_(0), measuredAt_(-1), cleaners_(),
      cleanersStarted_(0), stopping_(false), headroomKBytes_(0), headroomBlocks_(0),
      pendingEvictions_(0), pendingKBytes_(0), pendingBlocks_(0), evictionWanted_(false),
      evictions_(0), exhausted_(false), roomAsked_(false), freeSpaceStalled_(false),
      writtenBlocks_(0), freeSpaceEvictions_(0), nextCandidate_(0), candidatesStale_(true),
      readingCandidates_(false)
{
    pthread_mutex_init(&mutex_, nullptr);
    initMonotonicCondition(&cleanerWake_);
    initMonotonicCondition(&roomChanged_);
    for (int i = 0; i < WriterTable::MaxWriters; i++)
        imageOnSpoolDevice_[i] = false;
    try {
        build();
    } catch (Exception*) {
        delete[] sessions_;
        pthread_cond_destroy(&cleanerWake_);
        pthread_cond_destroy(&roomChanged_);
        pthread_mutex_destroy(&mutex_);
        throw;
    }
    // Without its threads the store still works: freeSpace() then evicts itself.
    while (cleanersStarted_ < CleanerThreads &&
        pthread_create(&cleaners_[cleanersStarted_], nullptr, cleanerMain, this) == 0)
        cleanersStarted_++;
    if (cleanersStarted_ == 0)
        Log::instance().log(1, "Store: cannot start the spool cleaner, uploads evict themselves");
}

void Store::build()
{
    Config& config = Config::instance();
    Path spool(config.getActiveValue("spoolDir"));
    spoolDir_ = spool;

    maxOpenSessions_ = config.getActiveInt("maxOpenSessions");
    // With no slot at all every connection would wait for ever.
    if (maxOpenSessions_ < 1)
        maxOpenSessions_ = 1;
    sessions_ = new Session*[maxOpenSessions_];
    for (int i = 0; i < maxOpenSessions_; i++)
        sessions_[i] = nullptr;
    openSessions_ = 0;

    struct statfs fs;
    if (statfs(spoolDir_.cText(), &fs) != 0)
        throw new Exception("spoolDir does not exist");
    blockSize_ = fs.f_frsize > 0 ? static_cast<int>(fs.f_frsize) : static_cast<int>(fs.f_bsize);
    if (blockSize_ <= 0)
        blockSize_ = 1;
    reservedBlocks_ = static_cast<int>(config.getReservedMBytes() * MB / blockSize_);
    headroomBlocks_ = reservedBlocks_;
    maxSizeInKBytes_ = config.getMaxMBytesInSpoolDir() * 1024;
    sizeInKBytes_ = 0;
    imageOnTheFly_ = config.getImageOnTheFly();
    maxMBytesPerSession_ = config.getMaxMBytesPerSession();

    WriterTable& writers = WriterTable::instance();
    numWriters_ = writers.getNumWriters();
    if (numWriters_ > WriterTable::MaxWriters)
        numWriters_ = WriterTable::MaxWriters;
    if (!imageOnTheFly_) {
        for (int i = 0; i < numWriters_; i++) {
            WriterEntry entry = writers.getEntry(i);
            imageFiles_[i] = entry.imageFile;
            FILE* f = fopen(entry.imageFile.cText(), "w");
            if (!f)
                throw new Exception("can't create imageFile");
            fclose(f);
            struct stat image, spoolStat;
            if (stat(entry.imageFile.cText(), &image) != 0)
                throw new Exception("can't stat imageFile");
            if (stat(spoolDir_.cText(), &spoolStat) != 0)
                throw new Exception("can't stat spoolDir");
            Log::instance().logf3("imageFileDevice = %d, spoolDirDevice = %d",
                static_cast<int>(image.st_dev), static_cast<int>(spoolStat.st_dev));
            imageOnSpoolDevice_[i] = image.st_dev == spoolStat.st_dev;
            if (imageOnSpoolDevice_[i])
                maxSizeInKBytes_ -= maxMBytesPerSession_ * 1024;
        }
    }

    DIR* d = opendir(spoolDir_.cText());
    if (!d)
        throw new Exception("spoolDir does not exist");
    sessionsTotal_ = 0;
    struct dirent* e;
    while ((e = readdir(d)) != nullptr) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        // Whatever holds the name counts: a new session could not be made there either.
        int anonymous = anonymousNo(e->d_name);
        if (anonymous > highestAnonymousNo_)
            highestAnonymousNo_ = anonymous;
        Path* path = spoolDir_.join(e->d_name);
        if (hasInfoFile(path->cText())) {
            sessionsTotal_++;
            sizeInKBytes_ += recordedSize(path->cText(), true);
        }
        delete path;
    }
    closedir(d);
    // A small limit keeps at least half of itself for uploads: a headroom as large as
    // the limit would have the cleaner empty the spool.
    headroomKBytes_ =
        std::max(0, std::min(config.getReservedMBytes() * 1024, maxSizeInKBytes_ / 2));
    Log::instance().logf3("sessionsTotal=%d, sizeInKBytes = %d, reservedBlocks = %d",
        sessionsTotal_.load(), sizeInKBytes_.load(), reservedBlocks_);
}

Store::~Store()
{
    stopCleaner();
    delete[] sessions_;
    pthread_cond_destroy(&cleanerWake_);
    pthread_cond_destroy(&roomChanged_);
    pthread_mutex_destroy(&mutex_);
}

void Store::stopCleaner()
{
    lock();
    stopping_ = true;
    pthread_cond_broadcast(&cleanerWake_);
    int started = cleanersStarted_;
    cleanersStarted_ = 0;
    unlock();
    for (int i = 0; i < started; i++)
        pthread_join(cleaners_[i], nullptr);
}

String* Store::makeSessionID(const char* user, const char* name)
{
    char id[MaxIDLength + 1];
    int n = 0;
    for (const char* p = user ? user : ""; *p && n < MaxIDLength - 1; p++)
        id[n++] = (*p == '/' || *p == '-') ? '_' : *p;
    id[n++] = '-';
    for (const char* p = name ? name : ""; *p && n < MaxIDLength; p++)
        id[n++] = (*p == '/' || *p == '-') ? '_' : *p;
    id[n] = 0;
    return new String(id);
}

int Store::anonymousNo(const char* id)
{
    if (!id || id[0] != ':')
        return 0;
    const char* name = strchr(id, '-');
    if (!name)
        return 0;
    name++;
    // Nine digits keep the number and the ones after it well inside an int.
    size_t digits = strspn(name, "0123456789");
    if (digits == 0 || digits > 9 || name[digits] != 0)
        return 0;
    return atoi(name);
}

bool Store::hasInfoFile(const char* path)
{
    std::string info = std::string(path) + "/" + InfoFileName;
    struct stat st;
    return stat(info.c_str(), &st) == 0;
}

bool Store::sessionIDFits(const char* user, const char* name)
{
    return strlen(user ? user : "") + strlen(name ? name : "") <=
        static_cast<size_t>(MaxIDLength - 1);
}

int Store::recordedSize(const char* path, bool writeBack)
{
    try {
        return SessionInfo::load(path, writeBack).sizeInKBytes;
    } catch (Exception* e) {
        delete e;
        return 0;
    }
}

Path* Store::sessionPath(const char* id) const
{
    return spoolDir_.join(id);
}

bool Store::isImageOnSpoolDevice(int writer) const
{
    return writer >= 0 && writer < WriterTable::MaxWriters && imageOnSpoolDevice_[writer];
}

int Store::findSession(const char* id) const
{
    for (int i = 0; i < maxOpenSessions_; i++)
        if (sessions_[i] && strcmp(sessions_[i]->getId(), id) == 0)
            return i;
    return -1;
}

void Store::setEvictionGuard(EvictionGuard* guard)
{
    evictionGuard.store(guard);
}

Session* Store::createSession(SessionWaiter& waiter, int connectionNo, const char* user,
    const char* name, bool discardPrevious)
{
    if (!sessionIDFits(user, name))
        throw new Exception("%s", NameTooLong);
    std::unique_ptr<String> id(makeSessionID(user, name));
    queue_.add(connectionNo);
    try {
        if (waiter.waitForSlot(queue_, maxOpenSessions_ - 1, connectionNo) != 0)
            throw new Exception("Waiting for session cancelled.");
        waitForWriters(); // a previous session of the name may be deleted
        MutexLock lock(mutex_);
        return createSession3(connectionNo, id->cText(), discardPrevious);
    } catch (Exception*) {
        queue_.remove(connectionNo);
        throw;
    }
}

bool Store::isSessionID(const char* id)
{
    size_t length = strnlen(id, MaxIDLength + 1);
    if (length == 0 || length > (size_t)MaxIDLength || !strchr(id, '-') || strchr(id, '/'))
        return false;
    for (const char* p = id; *p; p++)
        if ((unsigned char)*p < 0x20 || *p == 0x7F)
            return false;
    return true;
}

Session* Store::reopenSession(int connectionNo, const char* id)
{
    if (!isSessionID(id))
        return nullptr;
    std::unique_ptr<Path> path(sessionPath(id));
    if (!hasInfoFile(path->cText()))
        return nullptr;
    queue_.add(connectionNo);
    try {
        waitForWriters();
        MutexLock lock(mutex_);
        return createSession3(connectionNo, id, false);
    } catch (Exception*) {
        queue_.remove(connectionNo);
        throw;
    }
}

Session* Store::createSession3(int connectionNo, const char* id, bool discardPrevious)
{
    // A tree being evicted or removed is gone when the wait ends: the session is new.
    waitUntilUnmarked(id);
    if (findSession(id) >= 0)
        throw new Exception("The session ID is already active.");
    // Checked before the directory is touched: a session built here could not be
    // deleted again while the lock is held.
    auto freeSlot = [this] {
        for (int i = 0; i < maxOpenSessions_; i++)
            if (!sessions_[i])
                return i;
        return -1;
    };
    if (freeSlot() < 0)
        throw new Exception("internal error in Store::createSession3");
    std::unique_ptr<Path> path(sessionPath(id));
    bool isNew = true;
    if (hasInfoFile(path->cText())) {
        if (discardPrevious) {
            // The mark keeps others from opening id while the lock is released.
            deleteOutsideLock(id, false);
        } else {
            time_t now = Clock::current().now();
            if (now > 0) {
                struct timeval times[2];
                times[0].tv_sec = times[1].tv_sec = now;
                times[0].tv_usec = times[1].tv_usec = 0;
                utimes(path->cText(), times);
            }
            isNew = false;
        }
    } else {
        // A directory of this name is this session's, left without its info file by
        // a server that died before writing it: its tracks are kept as for a reopening.
        struct stat st;
        if (lstat(path->cText(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                throw new Exception("Cannot get session directory.");
            if (discardPrevious)
                deleteOutsideLock(id, false);
        }
    }
    // Another connection may have taken the last slot while the lock was released.
    int slot = freeSlot();
    if (slot < 0)
        throw new Exception("internal error in Store::createSession3");
    Session* session = new Session(*this, connectionNo, id, *path);
    // A new session holds nothing, unless its directory lost its info file: then it
    // is counted from now on with what the directory holds.
    if (isNew) {
        sessionsTotal_++;
        sizeInKBytes_ += session->getSizeInKBytes();
    }
    sessions_[slot] = session;
    openSessions_++;
    return session;
}

void Store::unregister(Session* session)
{
    lock();
    int slot = -1;
    for (int i = 0; i < maxOpenSessions_ && slot < 0; i++)
        if (sessions_[i] == session)
            slot = i;
    if (slot >= 0) {
        sessions_[slot] = nullptr;
        openSessions_--;
    } else {
        Log::instance().log(3, "internal error in Store::unregister");
    }
    queue_.remove(session->getConnectionNo());
    // The closed session's directory is a candidate for eviction now, once a write
    // asks for room: a close alone evicts nothing.
    exhausted_ = false;
    candidatesStale_ = true;
    unlock();
}

void Store::removeSession(const char* id)
{
    waitForWriters();
    lock();
    // An eviction of the same tree finishes first; what is left then is removed.
    waitUntilUnmarked(id);
    if (findSession(id) >= 0) {
        unlock();
        throw new Exception("Cannot remove an active session.");
    }
    deleteOutsideLock(id, false);
    unlock();
}

bool Store::isMarked(const char* id) const
{
    return std::find(marked_.begin(), marked_.end(), id) != marked_.end();
}

void Store::waitUntilUnmarked(const char* id)
{
    while (isMarked(id))
        pthread_cond_wait(&roomChanged_, &mutex_);
}

void Store::deleteOutsideLock(const char* id, bool eviction)
{
    Path* path = sessionPath(id);
    // The size is read while the info file is whole; the counts are taken back once
    // the tree is gone, so that a write over the limit never goes ahead of the space.
    bool counted = hasInfoFile(path->cText());
    int recorded = counted ? recordedSize(path->cText(), false) : 0;
    long long recordedBlocks = blocks(static_cast<long long>(recorded) * 1024);
    // An eviction for free space must give back about its blocks: what it gives is
    // the free blocks after it less those before, plus what uploads wrote meanwhile.
    bool forFreeSpace = eviction && !freeSpaceStalled_ && freeSpaceShort();
    long long freeBefore = 0, writtenBefore = writtenBlocks_;
    if (eviction) {
        logEviction(id, recorded, forFreeSpace);
        if (forFreeSpace) {
            measureSpace();
            freeBefore = freeBlocks_;
            freeSpaceEvictions_++;
        }
    }
    marked_.push_back(id);
    if (eviction) {
        pendingEvictions_++;
        pendingKBytes_ += recorded;
        pendingBlocks_ += recordedBlocks;
        // Another thread takes the next victim while this one deletes, if need be.
        if (withinHeadroom())
            pthread_cond_signal(&cleanerWake_);
    }
    std::function<void(const char*)> hook = deletionHook_;
    std::function<void(const char*)> deleted = deletedHook_;
    unlock();
    if (hook)
        hook(id);
    Log::instance().log(3, String::EMPTY + "remove(" + *path + ")");
    long long freedBytes = deleteTreeFreeing(path->cText());
    Log::instance().log(3, String::EMPTY + "remove(" + *path + ")");
    delete path;
    if (deleted)
        deleted(id);
    lock();
    if (counted) {
        sessionsTotal_--;
        // Stored once, so that a status page never sees the total below 0.
        int size = sizeInKBytes_.load() - recorded;
        sizeInKBytes_ = size < 0 ? 0 : size;
    }
    marked_.erase(std::find(marked_.begin(), marked_.end(), id));
    if (eviction) {
        evictions_++;
        evictionsTotal_++;
        evictionWanted_ = false;
        pendingEvictions_--;
        pendingKBytes_ -= recorded;
        pendingBlocks_ -= recordedBlocks;
    }
    measuredAt_ = -1;
    if (forFreeSpace) {
        freeSpaceEvictions_--;
        pthread_cond_broadcast(&cleanerWake_);
        measureSpace();
        long long gained = freeBlocks_ - freeBefore + (writtenBlocks_ - writtenBefore);
        // What the deletion itself freed, not what the project recorded: a file dropped
        // cut stays counted, and a linked one frees nothing. Half of it: a measure a
        // moment late is no sign.
        long long freed = freedBytes / blockSize_;
        if (freeBlocks_ >= 0 && freeBefore >= 0 && gained * 2 < freed && !freeSpaceStalled_) {
            freeSpaceStalled_ = true;
            logAt(1,
                "Store: evicting %s gave back %lld of its %lld blocks: another "
                "program is filling the file system; no more projects are "
                "evicted for free space until it has room again",
                id, gained, freed);
        }
    }
    pthread_cond_broadcast(&roomChanged_);
}

void Store::logEviction(const char* id, int recordedKB, bool forFreeSpace) const
{
    if (forFreeSpace && evictionWanted_ && pendingEvictions_ == 0) {
        logAt(2,
            "Store: evicting %s (%d KB) for free space: the file system is full although "
            "%lld blocks showed free, %lld kept free",
            id, recordedKB, freeBlocks_, reserved_);
    } else if (forFreeSpace) {
        logAt(2,
            "Store: evicting %s (%d KB) for free space: %lld blocks free (%lld being "
            "freed), %lld kept free and %lld ahead of need",
            id, recordedKB, freeBlocks_, pendingBlocks_, reserved_, headroomBlocks_);
    } else {
        logAt(2,
            "Store: evicting %s (%d KB) for the size limit: %d KB in the spool (%d KB "
            "being freed), %d KB allowed, %d KB ahead of need",
            id, recordedKB, sizeInKBytes_.load(), pendingKBytes_, maxSizeInKBytes_,
            headroomKBytes_);
    }
}

void Store::deleteTree(const char* path)
{
    deleteTreeFreeing(path);
}

long long Store::deleteTreeFreeing(const char* path)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return 0;
    long long held = static_cast<long long>(st.st_blocks) * 512;
    if (!S_ISDIR(st.st_mode)) {
        bool freed = unlink(path) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink == 1);
        return freed ? held : 0;
    }
    // The names are read first: removing entries while the directory is being read
    // may make readdir skip some.
    std::vector<std::string> names;
    DIR* d = opendir(path);
    if (d) {
        struct dirent* e;
        while ((e = readdir(d)) != nullptr)
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    long long freed = 0;
    for (const std::string& name : names)
        freed += deleteTreeFreeing((std::string(path) + "/" + name).c_str());
    if (rmdir(path) == 0)
        freed += held;
    return freed;
}

bool Store::writerBusy() const
{
    // A drive with buffer-underrun protection survives an empty buffer: only the others
    // make the spool wait.
    const bool useBurnFree = Config::instance().getActiveBoolean("useBurnFree");
    for (int i = 0; i < numWriters_; i++) {
        const WriterStatus& status = WriterStatus::slot(i);
        if (status.state == WriterStatus::Writing && status.fifo <= 99 &&
            !(useBurnFree && status.burnFree))
            return true;
    }
    return false;
}

void Store::waitForWriters()
{
    while (writerBusy())
        sleep(WriterPollSeconds);
}

void Store::getSessionInfo(
    const char* user, const char* name, int* files, int* tracks, int* sizeInKBytes)
{
    if (!sessionIDFits(user, name))
        throw new Exception("%s", NameTooLong);
    std::unique_ptr<String> id(makeSessionID(user, name));
    std::unique_ptr<Path> path(sessionPath(id->cText()));
    Log::instance().log(3, String::EMPTY + "dir = " + *path);
    *files = *tracks = *sizeInKBytes = 0;
    struct stat st;
    if (lstat(path->cText(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            throw new Exception("internal error: Cannot read sessionInfo.");
        SessionInfo info = SessionInfo::load(path->cText(), false);
        *files = info.files;
        *tracks = info.tracks;
        *sizeInKBytes = info.sizeInKBytes;
    }
}

int Store::listSessions(const char* user, String** out, int max)
{
    // The cut user part would be the prefix of other users' sessions as well.
    if (!sessionIDFits(user, ""))
        return 0;
    String* prefix = makeSessionID(user, "");
    DIR* d = opendir(spoolDir_.cText());
    if (!d) {
        delete prefix;
        throw new Exception("can't open spoolDir");
    }
    int count = 0;
    int prefixLength = prefix->length();
    struct dirent* e;
    while (count < max && (e = readdir(d)) != nullptr) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (strncmp(e->d_name, prefix->cText(), prefixLength) == 0)
            out[count++] = new String(e->d_name + prefixLength);
    }
    closedir(d);
    delete prefix;
    return count;
}

int Store::blocks(long long n) const
{
    if (n <= 0)
        return 0;
    return static_cast<int>((n - 1) / blockSize_ + 1);
}

void Store::write(const char* bytes, int length, int fd)
{
    // Waited for before the lock: other connections' session changes and uploads do not
    // stop behind this one's wait.
    waitForWriters();
    {
        MutexLock lock(mutex_);
        if (length > 0)
            sizeInKBytes_ += (length + 1023) / 1024;
        freeSpace();
        if (freeBlocks_ >= 0)
            freeBlocks_ -= blocks(length);
        writtenBlocks_ += blocks(length);
    }
    bool evictedForFull = false;
    // The bytes themselves go out after the lock: the room is made and the writers
    // were waited for, and the uploads of other connections need not queue behind this
    // one's disk traffic.
    for (;;) {
        size_t written = writeAll(fd, bytes, static_cast<size_t>(length > 0 ? length : 0));
        uploadedBytesTotal_ += (long long)written;
        bytes += written;
        length -= static_cast<int>(written);
        if (length <= 0)
            break;
        switch (errno) {
        case EBADF:
            throw new Exception("bad file descriptor");
        case EFBIG:
            throw new Exception("file to big");
        case EIO:
            throw new Exception("hardware error");
        case ENOSPC: {
            // When the file system is full although its figures show room (blocks kept
            // for others, a piece larger than what is free), retrying without removing
            // anything would never end: one eviction is asked for beyond the figures.
            // Still full after it, the room is not ours to make.
            MutexLock lock(mutex_);
            if (evictedForFull) {
                Log::instance().log(1,
                    "Store: the file system is still full after an "
                    "eviction: out of disk space");
                throw new Exception("out of disk space");
            }
            evictedForFull = true;
            measuredAt_ = -1;
            if (freeSpace() == 0) {
                // One asked for at a time: writers that hit the full file system
                // together all retry after the one eviction.
                evictionWanted_ = true;
                if (freeSpace() == 0)
                    throw new Exception("out of disk space");
            }
            break;
        }
        default:
            throw new Exception("unknown error");
        }
    }
}

void Store::measureSpace()
{
    freeBlocks_ = -1;
    struct statfs fs;
    if (statfs(spoolDir_.cText(), &fs) == 0)
        freeBlocks_ = static_cast<long long>(fs.f_bavail);
    reserved_ = reservedBlocks_;
    if (!imageOnTheFly_) {
        for (int i = 0; i < numWriters_; i++) {
            if (!imageOnSpoolDevice_[i])
                continue;
            reserved_ += blocks(static_cast<long long>(maxMBytesPerSession_) * MB);
            struct stat st;
            if (stat(imageFiles_[i].cText(), &st) == 0)
                reserved_ -= blocks(static_cast<long long>(st.st_size));
        }
    }
    measuredAt_ = monotonicMillis();
    if (freeSpaceStalled_ && freeBlocks_ > reserved_ + headroomBlocks_) {
        freeSpaceStalled_ = false;
        logAt(1,
            "Store: the file system has room again (%lld blocks free): projects "
            "are evicted for free space again",
            freeBlocks_);
    }
}

void Store::measureIfDue()
{
    // An eviction for free space measures before and after itself; a measure in
    // between would show room that others may take before it looks.
    if (freeSpaceEvictions_ > 0)
        return;
    // The file system is measured again when the last figures are old, or when what
    // was written since could have brought it near the reserve and its headroom; in
    // between the figures are counted down by what this store wrote.
    long long age = monotonicMillis() - measuredAt_;
    if (measuredAt_ < 0 || age >= MeasureMillis || freeBlocks_ < 0 ||
        freeBlocks_ - reserved_ <= headroomBlocks_ + blocks(MeasureSlackBytes))
        measureSpace();
}

bool Store::overLimit() const
{
    // A file system that cannot be measured leaves only the size limit to check.
    bool roomy = freeBlocks_ < 0 || freeBlocks_ > reserved_;
    return !roomy || sizeInKBytes_.load() > maxSizeInKBytes_;
}

bool Store::freeSpaceShort() const
{
    // Any eviction under way ends the wanted one, and gives the room it was for.
    if (evictionWanted_ && pendingEvictions_ == 0)
        return true;
    return freeBlocks_ >= 0 && freeBlocks_ + pendingBlocks_ <= reserved_ + headroomBlocks_;
}

bool Store::sizeShort() const
{
    return sizeInKBytes_.load() - pendingKBytes_ > maxSizeInKBytes_ - headroomKBytes_;
}

bool Store::withinHeadroom() const
{
    return (!freeSpaceStalled_ && freeSpaceShort()) || sizeShort();
}

bool Store::stillOverLimit() const
{
    if (!freeSpaceStalled_) {
        if (evictionWanted_ && pendingEvictions_ == 0)
            return true;
        if (freeBlocks_ >= 0 && freeBlocks_ + pendingBlocks_ <= reserved_)
            return true;
    }
    return sizeInKBytes_.load() - pendingKBytes_ > maxSizeInKBytes_;
}

int Store::freeSpace()
{
    long long before = evictions_;
    for (;;) {
        measureIfDue();
        bool over = overLimit() || evictionWanted_;
        if (!exhausted_ && withinHeadroom()) {
            roomAsked_ = true;
            pthread_cond_signal(&cleanerWake_);
        }
        if (!over)
            return static_cast<int>(evictions_ - before);
        Log::instance().logf4("freeSpace: free = %lld, reserved = %lld", freeBlocks_, reserved_);
        int size = sizeInKBytes_.load();
        if (size > maxSizeInKBytes_)
            Log::instance().logf4(
                "sizeInKBytes = %d, maxSizeInKBytes = %d", size, maxSizeInKBytes_);
        // Trees being deleted may still give the room; once none is, and the cleaner
        // found nothing more to evict, only active sessions are left.
        if (exhausted_ && marked_.empty()) {
            evictionWanted_ = false;
            throw new Exception("out of disk space");
        }
        // Others fill the file system: what is evicted for it they take as well.
        if (freeSpaceStalled_ && size <= maxSizeInKBytes_ && marked_.empty()) {
            evictionWanted_ = false;
            throw new Exception("out of disk space");
        }
        if (cleanersStarted_ == 0) {
            std::string id;
            if (pickOldest(&id, true))
                deleteOutsideLock(id.c_str(), true);
            else
                exhausted_ = true;
            continue;
        }
        pthread_cond_wait(&roomChanged_, &mutex_);
    }
}

void* Store::cleanerMain(void* store)
{
    static_cast<Store*>(store)->clean();
    return nullptr;
}

void Store::clean()
{
    lock();
    while (!stopping_) {
        measureIfDue();
        if (!withinHeadroom())
            roomAsked_ = false;
        if (exhausted_ || !roomAsked_) {
            pthread_cond_wait(&cleanerWake_, &mutex_);
            continue;
        }
        // Deleting competes with a disc being written as uploads do: the cleaner waits
        // for the writers as well, but wakes at once when the store stops.
        if (writerBusy()) {
            struct timespec until = monotonicDeadline(WriterPollSeconds * 1000LL);
            pthread_cond_timedwait(&cleanerWake_, &mutex_, &until);
            continue;
        }
        // What an eviction for free space gave decides whether the next one goes.
        if (freeSpaceEvictions_ > 0 && !sizeShort()) {
            pthread_cond_wait(&cleanerWake_, &mutex_);
            continue;
        }
        // A write that waits for room may have the oldest project whatever its age.
        bool needed = stillOverLimit();
        std::string id;
        bool found = false;
        try {
            found = pickOldest(&id, needed);
        } catch (Exception* e) {
            Log::instance().log(1, String::EMPTY + "Store: " + e->message);
            delete e;
        }
        // The lock was released while the spool was read: the store may be stopping, or
        // another thread may have taken enough victims meanwhile, or begun an eviction
        // for free space whose gain this one must wait for. A project of any age was
        // picked for a need that another thread's eviction may have met meanwhile:
        // ahead of need, a recent one must stay.
        if (stopping_)
            break;
        if (found &&
            (!withinHeadroom() || (freeSpaceEvictions_ > 0 && !sizeShort()) ||
                (needed && !stillOverLimit()))) {
            candidatesStale_ = true;
            continue;
        }
        if (found) {
            deleteOutsideLock(id.c_str(), true);
            continue;
        }
        // Nothing old enough to go ahead of need waits for the next write that asks;
        // nothing at all, for a session to close.
        if (needed)
            exhausted_ = true;
        roomAsked_ = false;
        pthread_cond_broadcast(&roomChanged_);
    }
    unlock();
}

bool Store::waitForCleaner(int millis)
{
    struct timespec until = monotonicDeadline(millis);
    lock();
    bool done = false;
    for (;;) {
        measureIfDue();
        done = marked_.empty() && (exhausted_ || !roomAsked_ || !withinHeadroom());
        if (done || pthread_cond_timedwait(&roomChanged_, &mutex_, &until) == ETIMEDOUT)
            break;
    }
    unlock();
    return done;
}

void Store::setDeletionHook(std::function<void(const char* id)> hook)
{
    lock();
    deletionHook_ = std::move(hook);
    unlock();
}

void Store::setDeletedHook(std::function<void(const char* id)> hook)
{
    lock();
    deletedHook_ = std::move(hook);
    unlock();
}

bool Store::pickOldest(std::string* id, bool anyAge)
{
    const time_t now = Clock::current().now();
    // The directory is read once for many evictions, without the lock: with hundreds
    // of session directories a reading per eviction under the lock held up every
    // upload.
    for (int reading = 0; reading < 3; reading++) {
        // Until another thread's reading is in, the list says nothing.
        while (readingCandidates_)
            pthread_cond_wait(&roomChanged_, &mutex_);
        if (candidatesStale_ || reading > 0) {
            candidatesStale_ = false;
            readingCandidates_ = true;
            unlock();
            std::vector<Candidate> read;
            try {
                read = readCandidates();
            } catch (Exception*) {
                lock();
                candidatesStale_ = true;
                readingCandidates_ = false;
                pthread_cond_broadcast(&roomChanged_);
                throw;
            }
            lock();
            readingCandidates_ = false;
            pthread_cond_broadcast(&roomChanged_);
            candidates_.swap(read);
            nextCandidate_ = 0;
            // A session closed meanwhile may be older than those read.
            if (candidatesStale_)
                continue;
        }
        bool changed = false;
        while (nextCandidate_ < candidates_.size()) {
            const Candidate& c = candidates_[nextCandidate_];
            // Open and marked ones are passed over; an open one comes back with a new
            // reading when it closes. So is the project of a job still to be written,
            // also before the job has opened it again.
            if (findSession(c.id.c_str()) >= 0 || isMarked(c.id.c_str()) || guarded(c.id.c_str())) {
                nextCandidate_++;
                continue;
            }
            std::string path = std::string(spoolDir_.cText()) + "/" + c.id;
            struct stat st;
            if (!hasInfoFile(path.c_str()) || stat(path.c_str(), &st) != 0) {
                nextCandidate_++; // removed since
                continue;
            }
            // Changed behind the store's back: read again, but not for ever.
            if (st.st_mtime != c.mtime && reading < 2) {
                changed = true;
                break;
            }
            // The list is oldest first: the rest were closed as recently, and stay
            // candidates for a write that needs the room.
            if (!anyAge && now - st.st_mtime < RecentlySeconds)
                return false;
            *id = c.id;
            nextCandidate_++;
            return true;
        }
        if (!changed)
            return false;
    }
    return false;
}

std::vector<Store::Candidate> Store::readCandidates() const
{
    DIR* d = opendir(spoolDir_.cText());
    if (!d)
        throw new Exception("can't open spoolDir");
    std::vector<Candidate> found;
    struct dirent* e;
    while ((e = readdir(d)) != nullptr) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string path = std::string(spoolDir_.cText()) + "/" + e->d_name;
        if (!hasInfoFile(path.c_str()))
            continue;
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            continue;
        found.push_back({e->d_name, st.st_mtime});
    }
    closedir(d);
    std::stable_sort(found.begin(), found.end(),
        [](const Candidate& a, const Candidate& b) { return a.mtime < b.mtime; });
    return found;
}
