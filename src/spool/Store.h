// The spool store: the session directories of the spool, who may open one, and the
// running account of what the spool holds.
//
// One store exists per configuration load: Store::rebuild() replaces it after every
// load and reload (no protocol session is open then), Store::current() reaches it.
// Every byte an upload writes into the spool passes through write(), which makes room
// first (evicting the oldest session directory nobody uses) and holds the upload back
// while a writer with a buffer that is not full is writing a disc.
#pragma once

#include "foundation/Path.h"
#include "foundation/String.h"
#include "queues/Queue.h"

#include <atomic>
#include <pthread.h>

class Session;
class SessionWaiter;

class Store {
public:
    // The writer tables have this many places.
    static constexpr int MaxWriters = 20;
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

    // The process-wide store, null before the first build and after a failed one.
    static Store* current();
    // Deletes the current store (open sessions are not touched) and builds a new one
    // from the active configuration. Never throws: a failure is logged at level 1 as
    // "Store: " + message and leaves current() null. True when a store was built.
    static bool rebuild();
    // Deletes the current store, leaving none (tests and shut-down).
    static void destroyCurrent();

    // Builds from the active configuration: truncates the writers' image files (unless
    // images go on the fly), measures the spool file system and recounts the spool.
    // Throws new Exception "spoolDir does not exist", "can't create imageFile",
    // "can't stat imageFile", "can't stat spoolDir", or the configuration's access error.
    Store();
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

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
    // Creates or reopens the session id for connectionNo. Caller holds the store's
    // lock (lock()). A directory at the ID's path without an info file is a session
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
    // Deletes the session directory id and takes back its counts. Throws "Cannot
    // remove an active session." when a session with this id is open.
    void removeSession(const char* id);
    // Takes session out of the table and its connection out of the waiting line.
    void unregister(Session* session);

    // Writes length bytes to the open descriptor fd, making room first (under the
    // lock, after waiting for the writers; the bytes go out after it). Throws new
    // Exception "bad file descriptor", "file to big", "hardware error", "unknown
    // error", "out of disk space". Bytes written before a failure stay.
    void write(const char* bytes, int length, int fd);
    // Evicts inactive session directories, oldest first, until the spool file system
    // has more than the reserved blocks free and the total fits; returns how many it
    // removed. Caller holds the lock. Throws "out of disk space" when only active
    // sessions are left, "can't open spoolDir".
    int freeSpace();

    // A new heap Path of the session directory of id (owned by the caller).
    Path* sessionPath(const char* id) const;
    // Deletes the file or directory tree at path; symbolic links are removed, never
    // followed. No lock is needed; the callers wait for the writers before they take it.
    void deleteTree(const char* path);
    // Waits while any configured writer without buffer-underrun protection (its slot's
    // burnFree off, or useBurnFree off) writes with a buffer of 99 % or less, so that
    // the spool's disk traffic does not starve it. Never called with the lock held.
    void waitForWriters();

    // The store's lock, for createSession3 and freeSpace callers (tests).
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
    // What removeSession does once it knows the session is not open: the counts taken
    // back and the tree deleted. Caller holds the lock.
    void removeLocked(const char* id);
    // Removes the oldest inactive session directory; throws "out of disk space".
    void evictOldest();
    // Measures the spool file system: free blocks and the reserve (with the room the
    // image files on it may still grow into). Caller holds the lock.
    void measureSpace();
    // Blocks of the spool file system for n bytes (0 for n <= 0).
    int blocks(long long n) const;

    // Guards everything below and all changes to session directories; the three
    // atomic counters are changed only under it but read without it. Taken after the
    // waiting line's wait (never while waiting for a slot); inside it only the writer
    // table's lock and the queue's lock are taken.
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
    bool imageOnSpoolDevice_[MaxWriters];
    // Settings of this build, read where the store needs them.
    bool imageOnTheFly_;
    int maxMBytesPerSession_;
    // The writers of this build (the writer table changes only with a reload, which
    // builds a new store) and their image files.
    int numWriters_;
    String imageFiles_[MaxWriters];
    // The last measure of the file system, counted down by the writes since; -1 free
    // blocks: it could not be measured; measuredAt_ on the monotonic clock, -1 never.
    long long freeBlocks_;
    long long reserved_;
    long long measuredAt_;

    // Read by the status pages while a reload may replace it.
    static std::atomic<Store*> current_;
};
