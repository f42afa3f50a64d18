// The accounts file: one "id:hash:e-mail" line per user, read and rewritten under one mutex.
//
// The file holds for every account the user id, the password hash (crypt(3) of the
// password with the salt "Qv", without the two salt characters, see passwordHash) and
// an e-mail address (empty for accounts made by Pyxuseradd). Every ":" in a value
// handed to an operation is replaced by "_" before use, and so is every line feed and
// carriage return (a value can never add a line of its own to the file). Lookups re-read the file each
// time, so changes made by other processes are seen by the next operation.
//
// Every operation takes the object's mutex for its whole duration and releases it on
// every exit, also when an Exception leaves it. A change (adding, a new password,
// removal) also holds the lock of the file that the password tools take too (see
// AccountsFile), re-reads the file under it, and replaces the whole file through a new
// file beside it, keeping its owner, group and mode: a failure leaves the old file as
// it was, and a change of another program is never overwritten. The server therefore
// needs the right to create files in the folder of the accounts file. Failures are
// thrown as `new Exception` with an empty errorPage; the catcher deletes them.
#pragma once

#include "foundation/String.h"

#include <pthread.h>

class Accounts {
public:
    // The process-wide object. Throws Exception "Accounts::instance: no accounts object"
    // before create() has run.
    static Accounts& instance();
    // Creates the process-wide object unless it exists (start-up and the reload's
    // rebuild call this; an existing object is kept, since it holds nothing that a
    // reload changes and sessions may be using it). path as for the constructor.
    static void create(const char* path = nullptr);
    // Deletes the process-wide object (tests only; nothing may be using it).
    static void destroy();

    // With a non-empty path the object always works on that file; with null or ""
    // it takes Config::instance().getAccountsFile() at each operation.
    explicit Accounts(const char* path = nullptr);
    ~Accounts();
    Accounts(const Accounts&) = delete;
    Accounts& operator=(const Accounts&) = delete;

    // hash(password): crypt(3) of password with the salt "Qv", without the salt
    // characters (11 characters for the traditional DES crypt). Thread-safe.
    // Returns a new heap String owned by the caller (not a temporary). Throws
    // Exception "crypt() failed" when the C library cannot hash.
    static String* passwordHash(const char* password);

    // Adds the line "id:hash:eMail\n" at the end (after a line feed for a last line
    // without one). Throws "ID already in use." when the id exists, "Cannot open <path>."
    // when the file cannot be read (the lookup comes first), the lock message, and
    // "Cannot write to the accounts file." when the new file cannot be written.
    void addAccount(const char* id, const char* hash, const char* eMail);
    // Replaces the hash of every line of id, keeping the first line's e-mail field.
    // An unknown id leaves the file untouched and is not an error. Throws
    // "Cannot open <path>." (lookup), the lock message, "Cannot open <path>" /
    // "Cannot write <path>" (rewrite; the old file is then whole).
    void setPasswordHash(const char* id, const char* hash);
    // Returns normally when the first account of id has exactly this hash. Throws
    // "Unknown user.", "Invalid password." or "Cannot open <path>.".
    void checkPassword(const char* id, const char* hash);
    // Deletes every line of id. Throws "Cannot open <path>", the lock message or
    // "Cannot write <path>".
    void removeAccount(const char* id);

    // Replaces every line that starts with id + ":" by replacement (which should end in
    // "\n"; empty deletes the lines), under the file's lock; without such a line the
    // file is not touched. The caller must hold the mutex (lock/unlock). Throws
    // "Cannot open <path>", the lock message or "Cannot write <path>".
    void replaceLine(const char* id, const char* replacement);
    // Fills hash and third (each cut to size - 1 characters and terminated) with the
    // fields of the first account of id, or leaves both empty when there is none.
    // The caller must hold the mutex. Throws "Accounts::getByID: size = <size>." when
    // size is below 20, "Cannot open <path>." when the file cannot be read. A line
    // longer than 1023 characters is never taken as an account.
    void getByID(const char* id, char* hash, char* third, int size);

    // The object's mutex, for callers of getByID and replaceLine.
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

    // The file the next operation works on.
    String getPath() const;

    // How long a change waits for the file's lock while another program holds it
    // before it throws "Cannot lock <path>: another program holds it." (tests shorten
    // it; set it before the object is shared).
    void setLockWait(int milliseconds) { lockWaitMillis_ = milliseconds; }

    static const int MinFieldSize = 20;
    static const int LineSize = 1024;
    static const int DefaultLockWaitMillis = 10000;

private:
    // Guards every read and rewrite of the accounts file by this process. Taken by the
    // protocol and the password modes with no other lock of ours held; a change takes
    // the file's lock (flock) after it, so threads queue here, not on the file.
    pthread_mutex_t mutex_;
    String fixedPath_;
    int lockWaitMillis_ = DefaultLockWaitMillis;
};
