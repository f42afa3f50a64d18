// Reading the configuration files: the main and the root file, the line handler with
// its keywords, and the record of the first bad line.
#include "config/Config.h"

#include "config/CheckResults.h"
#include "config/ConfigErrorRecord.h"
#include "config/ConfigLine.h"
#include "config/EditorValues.h"
#include "config/UserDatabase.h"
#include "foundation/Boolean.h"
#include "foundation/Exception.h"
#include "foundation/Integer.h"
#include "foundation/Log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <sys/stat.h>

namespace {

// The keywords of the file that are not items.
enum KeywordAction {
    // The two ignoring actions accept their lines with a log entry and drop the value, so that
    // such lines are not reported as unknown symbols.
    IgnoreWriters,
    IgnoreReaders,
    SetEMailOnError,
    // Group and user lines take effect only in the "-root" file; in the main file they are skipped
    // without an error.
    SetGroup,
    SetHome,
    // The refusing actions always throw, so the line is recorded as an error with a hint for the
    // administrator.
    RefuseImageFile,
    SetImageOnTheFly,
    SetLaser,
    RaiseLogLevel,
    SetMaxCopies,
    RefuseMaxStoreMBs,
    SetOrganization,
    SetRemoveSessions,
    SetStatusPortNo,
    SetUser,
    SetWaitForCD,
};

// Ties a name, compared without regard to case, to what handleKeyword does with the value.
struct Keyword {
    const char* name;
    KeywordAction action;
    // RaiseLogLevel: when the value is true and the level in force is at most
    // `atMost`, the file value of logLevel becomes `raiseTo`.
    int atMost;
    int raiseTo;
};

// Searched from the top, and only for names that match no item. The numbers work as in this
// example: a true "logRequests" (2, 3) turns a level of 0, 1 or 2 into 3 and leaves a level of 4
// alone.
const Keyword Keywords[] = {
    {"cdrecordDevArg", IgnoreWriters, 0, 0},
    {"Pyxriter", IgnoreWriters, 0, 0},
    {"Pyxriters", IgnoreWriters, 0, 0},
    {"CDROM", IgnoreReaders, 0, 0},
    {"CDROMs", IgnoreReaders, 0, 0},
    {"eMailOnError", SetEMailOnError, 0, 0},
    {"group", SetGroup, 0, 0},
    {"homeDir", SetHome, 0, 0},
    {"imageFile", RefuseImageFile, 0, 0},
    {"imageOnTheFly", SetImageOnTheFly, 0, 0},
    {"laser", SetLaser, 0, 0},
    {"logRequests", RaiseLogLevel, 2, 3},
    {"logSubProcess", RaiseLogLevel, 4, 5},
    {"logVerbose", RaiseLogLevel, 3, 4},
    {"maxCopies", SetMaxCopies, 0, 0},
    {"maxStoreMBs", RefuseMaxStoreMBs, 0, 0},
    {"organization", SetOrganization, 0, 0},
    {"removeSessions", SetRemoveSessions, 0, 0},
    {"statusPortNo", SetStatusPortNo, 0, 0},
    {"user", SetUser, 0, 0},
    {"waitForCD", SetWaitForCD, 0, 0},
};

// A decimal number that uses the whole text: an optional sign and digits; the empty
// text gives 0. A number below minimum or above maximum (a wrapped one among them)
// throws "invalid integer value" as any other text does.
int parseWholeDecimal(const char* text, int minimum, int maximum)
{
    const char* p = text;
    if (*p == '\0')
        return 0;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    if (*p == '\0')
        throw new Exception("invalid integer value");
    int64_t value = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9')
            throw new Exception("invalid integer value");
        value = value * 10 + (*p - '0');
        // Past every int already: the digits that follow cannot bring it back.
        if (value > int64_t(INT32_MAX) + 1)
            throw new Exception("invalid integer value");
    }
    if (negative)
        value = -value;
    if (value < minimum || value > maximum)
        throw new Exception("invalid integer value");
    return static_cast<int>(value);
}

// True when the file is missing or empty.
bool missingOrEmpty(const char* path)
{
    struct stat st;
    // Any failure of stat counts as missing, also a link whose target does not exist.
    return stat(path, &st) != 0 || st.st_size == 0;
}

} // namespace

void Config::writeMissingDefaultFiles()
{
    // A default file that cannot be written must not keep the existing files from
    // being read: the failure is logged and reading goes on.
    static void (Config::*const Writers[])() const = {
        &Config::createConfigFile, &Config::createGreetingFile, &Config::createWaitForCDFile};
    // Runs parallel to Writers: entry i is the file that writer i creates, so both arrays must
    // keep the same order and length, and the loop bound must match them.
    const Path* files[] = {&configFile_, &greetingFile_, &waitForCDFile_};
    for (int i = 0; i < 3; i++) {
        if (!missingOrEmpty(files[i]->cText()))
            continue;
        try {
            (this->*Writers[i])();
        } catch (Exception* e) {
            // Exceptions are thrown as heap pointers here, so the handler has to own and delete
            // them.
            std::unique_ptr<Exception> caught(e);
            Log::instance().log(1, String::EMPTY + e->getMessage());
        }
    }
}

// Loads in a fixed order: default files first, so that a first start finds something to read, then
// the main file, then the optional "-root" file, and activation last. If the main file cannot be
// opened, the exception leaves before any item is reset or activated.
void Config::readConfigFiles()
{
    writeMissingDefaultFiles();
    Log& log = Log::instance();
    log.log(2, String::EMPTY + "Reading config file " + configFile_ + "...");
    readingMainFile_ = true;
    if (!readOneFile(configFile_))
        throw new Exception(String::EMPTY + "Cannot open the config file " + configFile_);
    Path rootFile;
    rootFile.take(String::EMPTY + configFile_ + "-root");
    log.log(2, String::EMPTY + "Reading root config file " + rootFile + "...");
    readingMainFile_ = false;
    // The result is ignored because the root file may be absent. Item lines are not reset between
    // the two files, so an item already set in the main file is reported as a duplicate here.
    readOneFile(rootFile);
    // Item values from both files sit in the file slot until this call. Keyword settings such as
    // laser_ were already assigned while their lines were read.
    activateFileValues();
    refreshCachedFields();
}

void Config::startMainFile()
{
    pthread_rwlock_wrlock(&lock_);
    for (int i = 0; i < itemCount_; i++)
        items_[i]->setLine(-1);
    pthread_rwlock_unlock(&lock_);
    EditorValues::instance().startFrom(*this);
    // Drive detection rebuilds the writer table.
    CheckResults::instance().setNumWriters(0);
}

bool Config::readOneFile(const Path& file)
{
    FILE* in = std::fopen(file.cText(), "r");
    if (!in)
        return false;
    // The reset waits until the file is open, so a missing main file leaves the items as they
    // were. The root file adds to the main file's values and must not reset them.
    if (readingMainFile_)
        startMainFile();
    readLines(in, file);
    std::fclose(in);
    return true;
}

void Config::readLines(FILE* in, const Path& file)
{
    // fgets stops when the buffer is full, so a longer line arrives in pieces, and each piece is
    // counted and split as a line of its own.
    char buffer[LineBufferBytes];
    int lineNumber = 0;
    ConfigLine line;
    while (std::fgets(buffer, sizeof buffer, in)) {
        // Counted before the empty check, so comments and blank lines count too and the number in
        // an error message matches the file.
        lineNumber++;
        line.split(buffer);
        if (line.isEmpty())
            continue;
        try {
            handleLine(line.name(), line.value(), lineNumber);
        } catch (Exception* e) {
            // A bad line is recorded and the loop goes on, so the remaining lines still take
            // effect.
            std::unique_ptr<Exception> caught(e);
            recordLineError(file, lineNumber, line.name(), line.value(), e->getMessage());
        }
    }
}

void Config::recordLineError(
    const Path& file, int lineNumber, const char* name, const char* value, const String& message)
{
    String text;
    text.take(String::EMPTY + "Error in " + file + ": line " + lineNumber + ": \"" + name + "=" +
        value + "\": " + message);
    // Only the first bad line of a load is recorded.
    if (ConfigErrorRecord::instance().setLineError(text))
        Log::instance().log(1, String::EMPTY + text);
}

void Config::handleLine(const char* name, const char* value, int lineNumber)
{
    if (strcasecmp(name, "maxSpeed") == 0 || strcasecmp(name, "maxVerifySpeed") == 0)
        return;
    if (strcasecmp(name, "maxOpenSessions") == 0 && std::strcmp(value, "auto") == 0)
        value = "3";

    pthread_rwlock_rdlock(&lock_);
    int index = findItemLocked(name);
    // Items are never removed and only this thread adds them, so the pointer stays
    // valid after the lock is released.
    ConfigItem* item = index >= 0 ? items_[index] : nullptr;
    int setInLine = item ? item->getLine() : -1;
    pthread_rwlock_unlock(&lock_);

    if (item) {
        if (setInLine != -1)
            throw new Exception(String::EMPTY + name + " already set in line " + setInLine);
        Object* parsed = item->parseValue(value);
        pthread_rwlock_wrlock(&lock_);
        item->setValue(ConfigItem::FileSlot, parsed);
        item->setLine(lineNumber);
        pthread_rwlock_unlock(&lock_);
        return;
    }
    if (std::strncmp(name, "device.", 7) == 0) {
        std::unique_ptr<ConfigItem> fresh(new ConfigItem(name, new Integer(0)));
        // A drive's speed for one medium type.
        fresh->setRange(0, MaxSpeed);
        fresh->setValue(ConfigItem::DefaultSlot, fresh->parseValue(value));
        for (ConfigItem::Slot slot : {ConfigItem::FileSlot, ConfigItem::ActiveSlot})
            fresh->copyValue(slot, ConfigItem::DefaultSlot);
        bool full = false;
        pthread_rwlock_wrlock(&lock_);
        if (itemCount_ >= MaxItems)
            full = true;
        else
            addItemLocked(fresh.release());
        pthread_rwlock_unlock(&lock_);
        if (full)
            throw new Exception("too many configuration items");
        return;
    }
    handleKeyword(name, value);
}

void Config::handleKeyword(const char* name, const char* value)
{
    const Keyword* keyword = nullptr;
    for (const Keyword& k : Keywords) {
        if (strcasecmp(k.name, name) == 0) {
            keyword = &k;
            break;
        }
    }
    if (!keyword)
        throw new Exception("unknown symbol");

    Log& log = Log::instance();
    switch (keyword->action) {
    case IgnoreWriters:
        log.log(2, "Pyxriters line found -> ignored");
        break;
    case IgnoreReaders:
        log.log(2, "CDROMs line found");
        break;
    case SetEMailOnError:
        assignGuarded(eMailOnError_, String(value));
        break;
    case SetOrganization:
        assignGuarded(organization_, String(value));
        break;
    case SetGroup: {
        if (readingMainFile_)
            break;
        int gid = users_->groupId(value);
        assignGuarded(groupName_, String(value));
        gid_ = static_cast<gid_t>(gid);
        log.log(2, String::EMPTY + "group = " + value + ", gid = " + gid);
        break;
    }
    case SetUser: {
        if (readingMainFile_)
            break;
        int uid = users_->userId(value);
        assignGuarded(userName_, String(value));
        uid_ = static_cast<uid_t>(uid);
        log.log(2, String::EMPTY + "user = " + value + ", uid = " + uid);
        break;
    }
    case SetHome:
        setenv("HOME", value, 1);
        break;
    case RefuseImageFile:
        throw new Exception("now internal, remove line");
    case RefuseMaxStoreMBs:
        throw new Exception(": use maxMBytesInSpoolDir (see Pyxserver/config.eg)");
    case SetImageOnTheFly:
        imageOnTheFly_ = Boolean::parse(value);
        break;
    case SetLaser:
        laser_ = Boolean::parse(value);
        break;
    case SetRemoveSessions:
        removeSessions_ = Boolean::parse(value);
        break;
    case RaiseLogLevel:
        // The level in force before this load; the item's line stays unset, so a
        // later logLevel line still sets it.
        if (Boolean::parse(value) && logLevel_ <= keyword->atMost)
            setFileInt("logLevel", keyword->raiseTo);
        break;
    case SetMaxCopies:
        maxCopies_ = parseWholeDecimal(value, 0, INT32_MAX);
        break;
    case SetStatusPortNo:
        // 0: no status port of its own.
        statusPortNo_ = static_cast<uint16_t>(parseWholeDecimal(value, 0, 65535));
        break;
    case SetWaitForCD:
        waitForCD_ = parseWholeDecimal(value, 0, INT32_MAX);
        break;
    }
}
