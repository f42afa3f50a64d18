// The accounts file held under the lock that every program changing it shares, and its
// replacement through a new file beside it.
//
// The daemon and the password tools (Pyxpasswd, Pyxuseradd) are separate processes, so
// the object's mutex alone cannot keep their rewrites apart. Each change therefore holds
// an exclusive flock(2) on the accounts file itself for as long as it reads and replaces
// the file. A rewrite renames a new file over the old one, so a waiter may wake up
// holding the lock of a file that has just been replaced: lock() checks that the path
// still names the file it locked and otherwise locks the new one. Readers need no lock:
// they always see a whole file, the old or the new one.
//
// The new file is the path + ".new"; only the holder of the lock creates, writes or
// removes it, and one left behind by a crash is replaced by the next change. A failure
// of replace() leaves the old file as it was and removes the new one.
#pragma once

#include "foundation/String.h"

#include <string>

class AccountsFile {
public:
    enum LockResult {
        Locked,
        // The file cannot be opened (missing or not readable).
        CannotOpen,
        // Another program held the lock for the whole wait.
        CannotLock,
    };

    // Nothing is opened or locked until lock().
    explicit AccountsFile(const String& path);
    // Releases the lock.
    ~AccountsFile();
    AccountsFile(const AccountsFile&) = delete;
    AccountsFile& operator=(const AccountsFile&) = delete;

    // Opens the file and takes the exclusive lock, waiting up to waitMilliseconds for
    // another holder to let go. Call once.
    LockResult lock(int waitMilliseconds);

    // The following need the lock.

    // The whole file as it is now into text; false (text undefined) on a read error.
    bool read(std::string& text) const;
    // Writes text to the new file with the owner, group and mode of the locked one,
    // flushes it to the disk, and renames it over the file. False when any step fails:
    // the old file is then whole and the new one removed; the failing step and its
    // reason are logged at level 1. A change of owner that is not allowed (a server
    // that does not run as root and does not own the file) is such a failure.
    bool replace(const std::string& text);

private:
    // Logs "Accounts file: <what> <file>: <reason of errno>" at level 1.
    void logFailure(const char* what, const String& file) const;

    String path_;
    String newPath_;
    int fd_ = -1;
};
