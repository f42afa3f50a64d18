// The process-wide configuration: the table of named items with their defaults, the
// fixed settings of the file, the configuration files and the tool paths. What the
// checks of a reload find out about the tools and drives is kept apart, in
// CheckResults; the first problem of a load, in ConfigErrorRecord; the values of the
// configuration editor, in EditorValues.
//
// Readers call the access operations at the moment they need a value, by item name
// in any case. Values come back as copies, taken under a reader-writer lock for the
// instant of the copy, so a reload that replaces values in place can never leave a
// reader with freed memory.
//
// Locking, in full:
// - lock_ (a writer-preferring pthread_rwlock) guards the item table (the array, the
//   count, and each item's three values and line), the text-valued fixed settings
//   (user and group names, eMailOnError, organization) and the cached `debug` text.
//   Every read operation takes the read lock, copies what it returns and releases the
//   lock before it returns or throws. Every change (reading the files line by line,
//   the commits, the file values a form hands over, a new "device." item) takes the
//   write lock only around the replacement itself.
// - Scalars (ids, flags, the cached numbers) are atomics and need no lock.
// - Nothing is logged, thrown or parsed while lock_ is held, no operation takes lock_
//   twice, and lock_ is never held together with the lock of the error record, of the
//   check results or of the editor values. Lock order: ReloadControl's mutex, then
//   lock_, then the log's.
// - The paths (configDir and the files in it) are set at construction and never
//   change; their cached texts are built there too, so they may be shared as const.
// Only one thread reads the files at a time: the loading thread, or the reload, which
// runs under ReloadControl's mutex.
#pragma once

#include "config/ConfigItem.h"
#include "foundation/Path.h"
#include "foundation/String.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/types.h>
#include <vector>

class UserDatabase;

class Config {
public:
    // The item table holds at most this many items (the built-in ones and "device." items):
    // room for the built-in ones (some seventy) and a speed for each of the 8 medium
    // types of the 20 drives the server drives (WriterTable::MaxWriters), with some to
    // spare.
    static constexpr int MaxItems = 256;
    // The line buffer of the file reader: a longer line arrives in pieces of 1023.
    static constexpr int LineBufferBytes = 1024;
    // The highest speed an item may hold (the default speeds and the "device." items,
    // which hold a drive's speed per medium type); no drive comes near it.
    static constexpr int MaxSpeed = 999;

    // The one configuration of the process. Before Config::load() has run this is a
    // configuration built with the defaults only (no file read).
    static Config& instance();
    // Builds the process-wide object and reads the files; the check results, the
    // error record and the editor values start afresh (CheckResults::reset,
    // ConfigErrorRecord::clearError, EditorValues::clear).
    // Errors are printed on
    // standard output as "Config::load(): " + message and the process goes on with
    // what was set. A generated administrator password is printed there once.
    static void load(const String& fileName);
    // For tests: destroys the process-wide object (the next load builds a new one)
    // and starts the check results, the error record and the editor values afresh.
    static void destroy();

    // --- access operations; throw Exception "<name> does not exist" or
    // "invalid item in getActiveValue" (and so on), with an empty errorPage ---
    String getActiveValue(const char* name) const;
    int getActiveInt(const char* name) const;
    bool getActiveBoolean(const char* name) const;
    String getDefaultValue(const char* name) const;
    // The path of the helper tool named tool ("cdrecord", "mkisofs", "verify", ...):
    // "mkisofsInternalPath" for mkisofs; in simulation mode tool + "SimulationPath"
    // when that item exists, else tool + "Path"; otherwise tool + "InternalPath" for
    // cdrdao and cdrecord, else tool + "Path". Throws "<item> does not exist".
    String getToolPath(const char* tool) const;

    // --- the items as a whole (editor, reload, checks) ---
    bool hasItem(const char* name) const;
    // Copies of all items in table order (sorted by name without regard to case).
    std::vector<ConfigItem> getItems() const;
    // A copy of the item name (found without regard to case), owned by the caller;
    // null when there is none.
    ConfigItem* copyItem(const char* name) const;
    int getItemCount() const;
    // The text of one value ("on"/"off", decimal or the text); throws "<name> does not exist".
    String getValueText(const char* name, ConfigItem::Slot slot) const;
    // A value for the file value of one item: the editor's (EditorValues::toFileValues).
    struct NamedValue {
        String name;
        std::unique_ptr<Object> value;
    };
    // fileValue := value for each named item, all under one write lock; the values are
    // taken over. A name without an item, or a value of another kind, is dropped.
    void setFileValues(std::vector<NamedValue>& values);
    // fileValue of an Integer item := value (the cdrecord grace-time check); throws
    // "<name> does not exist" or "invalid item in setFileInt".
    void setFileInt(const char* name, int value);
    // The active value of the Integer item name; when there is none, the item is
    // created with all four values value, line -1 and the range of a drive's speed
    // (0 to MaxSpeed: only "device." items are made so). Throws "too many configuration
    // items" when the table is full and "invalid item in getActiveInt" for another kind.
    int ensureIntegerItem(const char* name, int value);

    // --- commits (the reload) ---
    // activeValue := fileValue for all items, then the cached fields are refreshed and
    // handed to the log (Log::configure).
    void commitFileValues();
    // Logs at level 5 "\"" + name + "\" \"" + active value + "\"" for every item
    // except `password`.
    void logActiveValues() const;

    // --- files and directories ---
    const Path& getConfigDir() const { return configDir_; }
    const Path& getConfigFile() const { return configFile_; }
    const Path& getAccountsFile() const { return accountsFile_; }
    const Path& getGreetingFile() const { return greetingFile_; }
    const Path& getWaitForCDFile() const { return waitForCDFile_; }
    const Path& getPasswordFile() const { return passwordFile_; }
    // Reads the main and the root configuration file (at load and at every reload):
    // writes the default files that are missing or empty (a failure is logged at
    // level 1 and reading goes on), reads configFile (throws "Cannot open the config
    // file " + path when it cannot be opened) and configFile + "-root" (skipped when
    // missing), makes the file values active, refreshes the cached fields and
    // configures the log. Once the main file is open, the editor values start from the
    // file values of the previous load (EditorValues::startFrom).
    // A bad line is recorded in ConfigErrorRecord (the first one of the load) and
    // logged at level 1; reading goes on with the next line.
    void readConfigFiles();
    // The full reload with the checks of the environment, tools and drives is
    // ConfigReload::run (checks/ConfigReload.h), built on the operations above.

    // --- printing and the default files ---
    // The configuration printed with the values in force: as the configuration file
    // (html false) or as the HTML page of the configuration editor. A new heap String
    // owned by the caller.
    String* printConfiguration(bool html) const;
    // Writes the default configuration file (mode 0644, owned by uid/gid); throws
    // "Cannot create configFile " + path.
    void createConfigFile() const;
    // Write the default greeting and wait-for-medium texts; throw "Cannot create " + path.
    void createGreetingFile() const;
    void createWaitForCDFile() const;
    // Writes the file values of the items into configFile, keeping every other line,
    // comment and the order (see ConfigFileEdit::apply; `gracetime` and `password` are
    // never written). The file is replaced through a new file beside it with the old
    // one's mode and owner, so a failure leaves the old file whole; the folder must let
    // the server create files. Throws "Cannot open " + path when the file cannot be
    // read, "Cannot write " + path when it cannot be replaced, and "invalid value of "
    // + name for a value that would not read back as one line.
    void saveConfigFile() const;

    // --- fixed settings (set only by their keywords in the file) ---
    String getUserName() const;
    String getGroupName() const;
    uid_t getUid() const { return uid_; }
    gid_t getGid() const { return gid_; }
    String getEMailOnError() const; // empty when none
    bool getImageOnTheFly() const { return imageOnTheFly_; }
    bool getLaser() const { return laser_; }
    int getMaxCopies() const { return maxCopies_; }
    String getOrganization() const;
    bool getRemoveSessions() const { return removeSessions_; }
    int getStatusPortNo() const { return statusPortNo_; }
    int getWaitForCD() const { return waitForCD_; }

    // --- cached copies of item values, refreshed after every load and reload ---
    // logLevel is 0 before the first load.
    int getLogLevel() const { return logLevel_; }
    int getMaxMBytesInSpoolDir() const { return maxMBytesInSpoolDir_; }
    int getMaxMBytesPerSession() const { return maxMBytesPerSession_; }
    int getReservedMBytes() const { return reservedMBytes_; }
    bool getSupportForm() const { return supportForm_; }
    String getDebug() const;

    // The values every protocol session reads at its start and end, taken together
    // from the active values at construction and after every load and reload. Reading
    // them takes no lock: a refresh publishes a new copy and keeps the older ones
    // until the configuration goes, so the reference stays valid for its lifetime.
    struct SessionSettings {
        bool anonymousUse = false;
        bool audioCDSupport = false;
        bool cdrdao = false;
        bool copySupport = false;
        bool DVDSupport = false;
        bool managedAccounts = false;
        bool MP3decoding = false;
        bool oggDecoding = false;
        bool overburnSupport = false;
        bool verify = false;
        bool writeProtection = false;
        int defaultSpeed = 0;
        int defaultSpeedAudio = 0;
        int defaultSpeedCDRW = 0;
        int maxOpenConnections = 0;
        // Protocol connections of one peer address; 0: no limit of its own.
        int maxConnectionsPerAddress = 0;
        int portNo = 0;
        std::string logDir;
    };
    const SessionSettings& getSessionSettings() const
    {
        return *sessionSettings_.load(std::memory_order_acquire);
    }

    // --- administrator password (file configDir/password, kept hashed) ---
    // True when password matches the stored one (a hash, or plain text written by
    // hand); compared in constant time. False when no password is stored.
    bool checkPassword(const char* password) const;
    // Stores a salted hash of password (crypt with a random "$6$" salt; mode 0600,
    // owned by the server user and group); throws "Cannot write password to <path>".
    void setPassword(const char* password);
    // Pyxpasswd --admin, without a loaded configuration: reads the user and group of
    // the root configuration file (configFile + "-root"), the owner the server reads
    // the password file as, then stores password as setPassword does. Throws as
    // setPassword, or for a user or group that does not exist.
    void setAdminPassword(const char* password);
    // The stored text (hash or plain): the file's characters up to the first one below
    // code 32; empty when unset (no file).
    String getPassword() const;

    ~Config();
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

private:
    // Sets the paths from the environment and fileName, builds the item table with
    // its defaults and looks up the server user and group.
    explicit Config(const char* fileName);
    friend class ConfigTestAccess;

    void registerItems();
    // Inserts item in name order (takes it over); throws name + " already exists" or
    // "too many configuration items" (and deletes item). Write lock held by the caller.
    int addItemLocked(ConfigItem* item);
    // Binary search without regard to case; -1 when absent. Either lock held.
    int findItemLocked(const char* name) const;
    // A copy of one value, or the failure: the value slot of the item name is copied
    // when its kind is `kind`; otherwise throws "<name> does not exist" or
    // "invalid item in " + operation.
    Object* copyValue(const char* name, ConfigItem::Slot slot, ConfigItem::Kind kind,
        const char* operation) const;
    void lookUpUserAndGroup();
    void generatePasswordIfUnset();

    // Reading the files.
    void writeMissingDefaultFiles();
    // False when the file cannot be opened.
    bool readOneFile(const Path& file);
    // Reads the lines of one open file named file (the line handler and the errors).
    void readLines(FILE* in, const Path& file);
    void startMainFile();
    void handleLine(const char* name, const char* value, int lineNumber);
    void handleKeyword(const char* name, const char* value);
    void recordLineError(const Path& file, int lineNumber, const char* name, const char* value,
        const String& message);
    void activateFileValues();
    void refreshCachedFields();
    void refreshSessionSettings();

    void writePasswordFile(const char* text);
    // A copy of one of the strings guarded by lock_, made under the read lock.
    String copyGuarded(const String& field) const;
    // Sets one of the strings guarded by lock_ to copy under the write lock (the caller
    // makes the copy, outside the lock).
    void assignGuarded(String& field, String copy);

    mutable pthread_rwlock_t lock_;
    ConfigItem* items_[MaxItems];
    int itemCount_ = 0;

    Path configDir_, configFile_, accountsFile_, greetingFile_, waitForCDFile_, passwordFile_;
    const UserDatabase* users_;

    // Guarded by lock_.
    String userName_;
    String groupName_;
    String eMailOnError_;
    String organization_;
    String debug_;

    std::atomic<uid_t> uid_{0};
    std::atomic<gid_t> gid_{0};
    std::atomic<bool> imageOnTheFly_{true};
    std::atomic<bool> laser_{true};
    std::atomic<int> maxCopies_{10};
    std::atomic<bool> removeSessions_{false};
    std::atomic<int> statusPortNo_{0};
    std::atomic<int> waitForCD_{10};
    std::atomic<int> logLevel_{0};
    std::atomic<int> maxMBytesInSpoolDir_{0};
    std::atomic<int> maxMBytesPerSession_{0};
    std::atomic<int> reservedMBytes_{0};
    std::atomic<bool> supportForm_{false};

    // Only the thread that reads the files uses this.
    bool readingMainFile_ = false;

    // The copy in force, and every copy published (changed only by the thread that
    // reads the files, or at construction).
    std::atomic<const SessionSettings*> sessionSettings_{nullptr};
    std::vector<std::unique_ptr<SessionSettings>> sessionSettingsKept_;
};
