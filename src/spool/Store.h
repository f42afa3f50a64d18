// The spool store: the session directories of the spool, who may open one, and the
// running account of what the spool holds.
//
// One store exists per configuration load: Store::rebuild() replaces it after every
// load and reload (no protocol session is open then), Store::current() reaches it. A
// page may be served during a reload: a store a caller holds stays alive until let
// go, but its cleaner has stopped once it was replaced.
// Every byte an upload writes into the spool passes through write(), which holds the
// upload back while a writer with a buffer that is not full is writing a disc, and
// waits for room only when the spool is over its limits.
//
// Room is made ahead of need by the store's cleaner, threads of its own: a write that
// brings the spool within reservedMBytes of its limits (the size limit, or the blocks
// that must stay free on the file system) wakes it, and it evicts session directories
// nobody uses, oldest first, until that much is free again. Nothing else makes it
// evict (a session that closes does not). Ahead of need it never takes a project
// closed in the last RecentlySeconds; a write over a limit, which waits, takes the
// oldest whatever its age. Every eviction logs its reason at level 2. An eviction for
// free space that did not give back about the project's blocks means that another
// program is filling the file system: logged at level 1, evictions for free space stop
// (writes that need it fail with "out of disk space") until the file system is
// measured outside the reserve and its headroom again. It chooses each victim under the lock,
// marks it (nobody opens, reopens or removes a marked session meanwhile), and deletes
// the tree with the lock released, so uploads and session changes of other
// connections go on while it deletes. Removals and discarded previous sessions are
// deleted the same way, outside the lock.
#pragma once

#include "foundation/Path.h"
#include "foundation/String.h"
#include "queues/Queue.h"
#include "queues/WriterTable.h"

#include <atomic>
#include <functional>
#include <memory>
#include <pthread.h>
#include <string>
#include <vector>

class EvictionGuard;
class Session;
class SessionWaiter;

class Store {
public:
    // Session IDs have at most this many characters.
    static constexpr int MaxIDLength = 64;
    // The name of the info file that makes a directory a session directory.
    static const char* const InfoFileName;
    // How long write() and tree deletion sleep between looks at the writers.
    static constexpr int WriterPollSeconds = 1;
    // How long a measure of the spool's file system stands (milliseconds), and how
    // near the reserve the counted-down figure may come before each write measures.
    static constexpr int MeasureMillis = 1000;
    static constexpr long long MeasureSlackBytes = 256LL * 1048576;
    // The cleaner's threads: deleting a tree mostly waits for the file system, so a
    // few trees deleted at once free the room about twice as fast as one at a time.
    static constexpr int CleanerThreads = 4;
    // Ahead of need, projects closed less than this long ago stay (seconds).
    static constexpr int RecentlySeconds = 600;

    // The process-wide store, null before the first build and after a failed one.
    static std::shared_ptr<Store> current();
    // Deletes the current store (open sessions are not touched; its cleaner finishes the
    // tree it is deleting and ends) and builds a new one
    // from the active configuration. Never throws: a failure is logged at level 1 as
    // "Store: " + message and leaves current() null. True when a store was built.
    static bool rebuild();
    // Deletes the current store, leaving none (tests and shut-down).
    static void destroyCurrent();

    // Builds from the active configuration: truncates the writers' image files (unless
    // images go on the fly), measures the spool file system and recounts the spool.
    // Starts the cleaner (when its thread cannot be started, writes evict for
    // themselves, still outside the lock). Throws new Exception "spoolDir does not
    // exist", "can't create imageFile", "can't stat imageFile", "can't stat spoolDir",
    // or the configuration's access error.
    Store();
    // Stops the cleaner, waiting for the tree it is deleting (no session is open then:
    // the store is destroyed only between configuration loads and at the end).
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // What the eviction asks before it takes a session directory that no session has
    // open: a directory the guard keeps is passed over as an open one is. One for the
    // process, kept across rebuilds (the job registry, installed at start-up); null:
    // none. Not owned.
    static void setEvictionGuard(EvictionGuard* guard);

    // The session ID of user and name: at most 63 characters of user, "-", then the
    // name up to 64 characters in all; "/" and "-" in either part become "_". A new
    // heap String owned by the caller.
    static String* makeSessionID(const char* user, const char* name);
    // True when makeSessionID keeps all of user and name: together at most
    // MaxIDLength - 1 characters. An ID that was cut could name another project.
    static bool sessionIDFits(const char* user, const char* name);
    // The message for a user and name whose ID would be cut.
    static const char* const NameTooLong;

    // Enters connectionNo into the waiting line, waits through waiter until fewer than
    // maxOpenSessions connections are ahead, then creates (or, without
    // discardPrevious, reopens) the session of user and name. The returned Session is
    // owned by the caller; deleting it leaves the store. Throws new Exception
    // NameTooLong (before entering the line), "too many users at the same time",
    // "Waiting for session cancelled.", and those of createSession3; on every failure
    // the connection has left the line again.
    Session* createSession(SessionWaiter& waiter, int connectionNo, const char* user,
        const char* name, bool discardPrevious);
    // Reopens the session directory id for connectionNo, as "openSession" would, for a
    // job that goes on without its client after a restart; the waiting line is not
    // waited in (nobody else is served yet). Null when id is no session ID
    // (isSessionID) or no session directory of it is left. Throws as createSession3.
    Session* reopenSession(int connectionNo, const char* id);
    // True when id could be made by makeSessionID: 1 to MaxIDLength characters with a
    // "-", no "/" and no control character (so it names a folder in the spool, never
    // one outside it).
    static bool isSessionID(const char* id);
    // Creates or reopens the session id for connectionNo. Caller holds the store's
    // lock (lock()); it is released while a tree of id is being deleted (waited for)
    // and while the previous tree is deleted here, and held again on return, also when
    // this throws. A directory at the ID's path without an info file is a session
    // directory whose info file was lost: it is rebuilt (reopened) or deleted
    // (discardPrevious). Throws new Exception "The session ID is already active.",
    // "Cannot get session directory.", "internal error in Store::createSession3", and
    // those of the Session constructor.
    Session* createSession3(int connectionNo, const char* id, bool discardPrevious);

    // Files, tracks and size in KB of the session directory of user and name; all 0
    // when there is none; rebuilt from the directory when its info file is missing or
    // incomplete (not written back). Throws NameTooLong, and "internal error: Cannot
    // read sessionInfo." when something other than a readable directory is there.
    void getSessionInfo(
        const char* user, const char* name, int* files, int* tracks, int* sizeInKBytes);
    // Stores the names of at most max session directories of user into out (new heap
    // Strings owned by the caller); returns how many (none for a user part that
    // makeSessionID would cut). Throws "can't open spoolDir".
    int listSessions(const char* user, String** out, int max);
    // Deletes the session directory id (outside the lock; a tree of id that is being
    // deleted already is waited for first) and takes back its counts. Throws "Cannot
    // remove an active session." when a session with this id is open.
    void removeSession(const char* id);
    // Takes session out of the table and its connection out of the waiting line; its
    // directory may be evicted from now on.
    void unregister(Session* session);

    // Writes length bytes to the open descriptor fd, after waiting for the writers and
    // counting the bytes under the lock; the bytes go out after it. Waits for the
    // cleaner only while the spool is over its limits (or the file system answers that
    // it is full). Throws new Exception "bad file descriptor", "file to big", "hardware
    // error", "unknown error", "out of disk space". Bytes written before a failure stay.
    void write(const char* bytes, int length, int fd);
    // Makes sure the spool file system has more than the reserved blocks free and the
    // total fits: wakes the cleaner when the spool is within reservedMBytes of either
    // limit, and while it is over one waits (the lock released meanwhile) for the
    // cleaner's evictions, oldest inactive session first. Returns how many evictions it
    // waited for. Caller holds the lock. Throws "out of disk space" when only active
    // sessions are left, or when the file system lacks room while evictions for free
    // space have stopped (others fill it); "can't open spoolDir".
    int freeSpace();
    // Waits up to millis until the cleaner has nothing left to do: the spool is back
    // outside the reserve of its limits, or nothing more can be evicted, and no tree
    // is being deleted. False on time-out (tests and benchmarks).
    bool waitForCleaner(int millis);
    // Stops the cleaner's threads and waits for the trees they are deleting; writes
    // make their own room afterwards. destroyCurrent() and the destructor call it.
    void stopCleaner();
    // Called on the deleting thread, with the lock released, before each tree of a
    // session directory is deleted (id as argument); nothing when empty. A test seam,
    // to hold a deletion and look at the store meanwhile.
    void setDeletionHook(std::function<void(const char* id)> hook);
    // Called on the deleting thread, with the lock released, once the tree of id is
    // gone and before the store looks at the room it gave; nothing when empty. A test
    // seam, to have another program take that room.
    void setDeletedHook(std::function<void(const char* id)> hook);

    // A new heap Path of the session directory of id (owned by the caller).
    Path* sessionPath(const char* id) const;
    // Deletes the file or directory tree at path; symbolic links are removed, never
    // followed. No lock is needed; the callers wait for the writers before they take it.
    void deleteTree(const char* path);
    // The same; returns the bytes of disk it freed: the blocks of the directories and
    // of the files that no other name held (a file linked elsewhere frees nothing).
    static long long deleteTreeFreeing(const char* path);
    // Waits while any configured writer without buffer-underrun protection (its slot's
    // burnFree off, or useBurnFree off) writes with a buffer of 99 % or less, so that
    // the spool's disk traffic does not starve it. Never called with the lock held.
    void waitForWriters();

    // The store's lock, for createSession3 and freeSpace callers (tests). Never held
    // while a tree is deleted.
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

    // --- counters: the status pages read them without the lock, so the ones that
    // change are atomics (a value a moment old, never a torn one); the rest are fixed
    // by the build ---
    const Path& getSpoolDir() const { return spoolDir_; }
    int getMaxOpenSessions() const { return maxOpenSessions_; }
    int getOpenSessions() const { return openSessions_.load(); }
    int getSessionsTotal() const { return sessionsTotal_.load(); }
    int getSizeInKBytes() const { return sizeInKBytes_.load(); }
    int getMaxSizeInKBytes() const { return maxSizeInKBytes_; }
    int getReservedBlocks() const { return reservedBlocks_; }
    int getBlockSize() const { return blockSize_; }
    // Since the server started, over every store a reload built: the projects evicted,
    // and the bytes uploads wrote into the spool.
    static long long evictionsTotal() { return evictionsTotal_.load(); }
    static long long uploadedBytesTotal() { return uploadedBytesTotal_.load(); }
    bool isImageOnSpoolDevice(int writer) const;
    Queue& getQueue() { return queue_; }

    // True when path names a directory holding an info file.
    static bool hasInfoFile(const char* path);

    // A client that did not log in has one project, named after its connection number
    // (":" + user, "-", the number). Connection numbers start again with every start of
    // the server, so numbering goes on after the highest such number the spool held
    // when the store was built (0: none); a new client never reopens an earlier one's.
    int getHighestAnonymousNo() const { return highestAnonymousNo_; }
    // The connection number in an anonymous client's session ID, 0 for any other ID
    // (a name that is not 1 to 9 decimal digits, or an owner without ":").
    static int anonymousNo(const char* id);

private:
    void build();
    // The sizeInKBytes of the session directory path (SessionInfo::load; 0 when the
    // directory cannot be read); writeBack as there.
    static int recordedSize(const char* path, bool writeBack);
    // True while a configured writer writes with a buffer of 99 % or less.
    bool writerBusy() const;
    // Index of the open session with this id, -1 when none. Caller holds the lock.
    int findSession(const char* id) const;
    // Marks id, deletes its tree with the lock released (the hook first), then, under
    // the lock again, takes back its counts when it held an info file, unmarks it and
    // wakes those that wait for room. Caller holds the lock.
    void deleteOutsideLock(const char* id, bool eviction);
    // True while a tree of id is being deleted. Caller holds the lock.
    bool isMarked(const char* id) const;
    // Waits (the lock released meanwhile) until no tree of id is being deleted.
    void waitUntilUnmarked(const char* id);
    // The oldest inactive session directory that is not being deleted: the smallest
    // modification time, the first one read on equal times; without anyAge, none
    // closed in the last RecentlySeconds. False when there is none. Caller holds the
    // lock; it is released while the spool directory is read again (when the list of
    // candidates is used up or stale). Throws "can't open spoolDir".
    bool pickOldest(std::string* id, bool anyAge);
    // The session directories of the spool, oldest first (equal times in the order
    // read). No lock needed. Throws "can't open spoolDir".
    struct Candidate {
        std::string id;
        time_t mtime;
    };
    std::vector<Candidate> readCandidates() const;
    // The cleaner's loop, and its thread's entry.
    void clean();
    static void* cleanerMain(void* store);
    // Measures the spool file system when the last figures are old or near the
    // reserve plus the headroom, and no eviction for free space is under way (it
    // measures itself). Caller holds the lock.
    void measureIfDue();
    // Over a limit: the file system at its reserve or the total above its maximum.
    // Within the headroom: the spool, less the evictions under way, is within
    // reservedMBytes of a limit, or an eviction was asked for and none is under way.
    // Caller holds the lock; measureIfDue() ran.
    bool overLimit() const;
    bool withinHeadroom() const;
    // The file system's part of withinHeadroom(), whether evictions for it stopped or
    // not, and the size limit's part.
    bool freeSpaceShort() const;
    bool sizeShort() const;
    // Over a limit still once the evictions under way are done: a write waits for the
    // room, which the oldest project gives whatever its age.
    bool stillOverLimit() const;
    // Logs why id goes (level 2): the limit and its figures. Caller holds the lock.
    void logEviction(const char* id, int recordedKB, bool forFreeSpace) const;
    // Measures the spool file system: free blocks and the reserve (with the room the
    // image files on it may still grow into). Caller holds the lock.
    void measureSpace();
    // Blocks of the spool file system for n bytes (0 for n <= 0).
    int blocks(long long n) const;

    // Guards everything below and all changes to session directories (a tree that is
    // deleted with it released is marked in marked_ first, under it); the three
    // atomic counters are changed only under it but read without it. Taken after the
    // waiting line's wait (never while waiting for a slot), never held while a tree is
    // deleted; inside it only the writer table's lock, the queue's lock, the
    // configuration's read lock and the log's lock are taken.
    pthread_mutex_t mutex_;
    Path spoolDir_;
    int maxOpenSessions_;
    std::atomic<int> openSessions_;
    std::atomic<int> sessionsTotal_;
    Session** sessions_;
    Queue queue_;
    int blockSize_;
    int reservedBlocks_;
    int maxSizeInKBytes_;
    std::atomic<int> sizeInKBytes_;
    int highestAnonymousNo_;
    bool imageOnSpoolDevice_[WriterTable::MaxWriters];
    // Settings of this build, read where the store needs them.
    bool imageOnTheFly_;
    int maxMBytesPerSession_;
    // The writers of this build (the writer table changes only with a reload, which
    // builds a new store) and their image files.
    int numWriters_;
    String imageFiles_[WriterTable::MaxWriters];
    // The last measure of the file system, counted down by the writes since; -1 free
    // blocks: it could not be measured; measuredAt_ on the monotonic clock, -1 never.
    long long freeBlocks_;
    long long reserved_;
    long long measuredAt_;

    // The cleaner. Its fields are guarded by mutex_ too. cleanerWake_ wakes the cleaner
    // (room wanted, a session closed, stop); roomChanged_ wakes those who wait for room
    // or for a marked tree (a deletion ended, the cleaner found nothing to evict).
    // Both conditions use the monotonic clock.
    pthread_cond_t cleanerWake_;
    pthread_cond_t roomChanged_;
    pthread_t cleaners_[CleanerThreads];
    int cleanersStarted_;
    bool stopping_;
    // How much the cleaner keeps free beyond the limits: reservedMBytes, as KB of the
    // total and as blocks of the file system.
    int headroomKBytes_;
    long long headroomBlocks_;
    // IDs whose trees are being deleted with the lock released; of those that are
    // evictions, how many, and the KB and blocks they will give back (so that the
    // threads take no more victims than the room needs).
    std::vector<std::string> marked_;
    int pendingEvictions_;
    int pendingKBytes_;
    long long pendingBlocks_;
    // An eviction asked for beyond what the figures show (a file system full although
    // its figures showed room); evictions done so far.
    bool evictionWanted_;
    long long evictions_;
    // The cleaner's last look found nothing it could evict; only a session that
    // closes can give it something again (unregister clears it).
    bool exhausted_;
    // A write asked for room ahead of need; the cleaner evicts only while it is set
    // (cleared once the room is there or nothing old enough is left).
    bool roomAsked_;
    // An eviction for free space gave back too little of its blocks: others fill the
    // file system, and evictions for free space stop until it is measured outside the
    // reserve and its headroom again.
    bool freeSpaceStalled_;
    // Blocks that this store's writes have written, so that an eviction's gain is not
    // taken for a loss because uploads went on meanwhile.
    long long writtenBlocks_;
    // Evictions for free space under way (one, unless the size limit asks as well):
    // the next waits for the gain of the last, so one that gives nothing back costs
    // one project.
    int freeSpaceEvictions_;
    // The last reading of the spool's session directories, oldest first, and the next
    // one to look at: a closed session directory changes its time only by being
    // opened, so the order stays true until a session closes (candidatesStale_).
    std::vector<Candidate> candidates_;
    size_t nextCandidate_;
    bool candidatesStale_;
    // A thread reads the spool for the list with the lock released.
    bool readingCandidates_;
    std::function<void(const char*)> deletionHook_;
    std::function<void(const char*)> deletedHook_;

    // Read by the status pages while a reload may replace it.
    // The slot current() reads: read and replaced only through std::atomic_load and
    // std::atomic_store, and never destroyed, so a connection thread still at work
    // while the process exits never meets a store destroyed under it.
    static std::shared_ptr<Store>& currentSlot();
    static std::atomic<long long> evictionsTotal_;
    static std::atomic<long long> uploadedBytesTotal_;
};
