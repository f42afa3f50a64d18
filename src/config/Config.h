// The process-wide configuration: the table of named items with their defaults, the
// fixed settings of the file, the configuration files, the tool paths and the
// configuration-error record.
//
// Readers call the access operations at the moment they need a value, by item name
// in any case. Values come back as copies, taken under a reader-writer lock for the
// instant of the copy, so a reload that replaces values in place can never leave a
// reader with freed memory.
#pragma once

#include "foundation/String.h"
#include "foundation/Path.h"

#include <pthread.h>
#include <sys/types.h>

class ConfigItem;

class Config {
public:
    // The one configuration of the process; Config::load() must have run.
    static Config& instance();
    // Builds the process-wide object and reads the files; errors are printed on
    // standard output as "Config::load(): " + message and the process goes on.
    static void load(const String& fileName);
    // For tests: destroys the process-wide object (the next load builds a new one).
    static void destroy();

    // --- access operations; throw Exception "<name> does not exist" or
    // "invalid item in getActiveValue" (and so on) ---
    String getActiveValue(const char* name) const;
    int getActiveInt(const char* name) const;
    bool getActiveBoolean(const char* name) const;
    String getDefaultValue(const char* name) const;
    bool getEditorBoolean(const char* name) const;
    // The path of the helper tool named tool ("cdrecord", "mkisofs", "verify", ...).
    String getToolPath(const char* tool) const;

    // --- files and directories ---
    const Path& getConfigDir() const { return configDir_; }
    const Path& getConfigFile() const { return configFile_; }
    const Path& getAccountsFile() const { return accountsFile_; }
    const Path& getGreetingFile() const { return greetingFile_; }
    const Path& getWaitForCDFile() const { return waitForCDFile_; }
    // Reads the main and the root configuration file (reload step 4 too).
    void readConfigFiles();

    // --- fixed settings (set only by their keywords in the file) ---
    String getUserName() const;
    String getGroupName() const;
    uid_t getUid() const { return uid_; }
    gid_t getGid() const { return gid_; }
    String getEMailOnError() const;  // empty when none
    bool getImageOnTheFly() const { return imageOnTheFly_; }
    bool getLaser() const { return laser_; }
    int getMaxCopies() const { return maxCopies_; }
    String getOrganization() const;
    bool getRemoveSessions() const { return removeSessions_; }
    int getStatusPortNo() const { return statusPortNo_; }
    int getWaitForCD() const { return waitForCD_; }

    // --- cached copies of item values, refreshed after every load and reload ---
    int getLogLevel() const { return logLevel_; }
    int getMaxMBytesInSpoolDir() const { return maxMBytesInSpoolDir_; }
    int getMaxMBytesPerSession() const { return maxMBytesPerSession_; }
    int getReservedMBytes() const { return reservedMBytes_; }
    bool getSupportForm() const { return supportForm_; }

    // --- administrator password (file configDir/password, kept hashed) ---
    // True when password matches the stored one (a hash, or plain text written by
    // hand); compared in constant time. False when no password is stored.
    bool checkPassword(const char* password) const;
    // Stores a salted hash of password (mode 0600, owned by the server user);
    // throws "Cannot write password to <path>".
    void setPassword(const char* password);
    // The stored text (hash or plain), empty when unset.
    String getPassword() const;

    // --- the configuration-error record ---
    // Records text/page when priority is above the present one (100 error, 95 note).
    void setError(int priority, const String& text, const String& page);
    void clearError();
    bool errorRecorded() const;  // errorCount > 99
    String getFirstError() const;
    String getFirstErrorHelp() const;
    int getErrorCount() const;

    ~Config();

private:
    Config();
    friend class ConfigTestAccess;

    Path configDir_, configFile_, accountsFile_, greetingFile_, waitForCDFile_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool imageOnTheFly_ = true;
    bool laser_ = true;
    int maxCopies_ = 10;
    bool removeSessions_ = false;
    int statusPortNo_ = 0;
    int waitForCD_ = 10;
    int logLevel_ = 0;
    int maxMBytesInSpoolDir_ = 0;
    int maxMBytesPerSession_ = 0;
    int reservedMBytes_ = 0;
    bool supportForm_ = false;
};
