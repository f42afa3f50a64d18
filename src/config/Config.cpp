// The configuration object: construction, the item table, the access operations,
// the tool paths and the commits.
#include "config/Config.h"

#include "config/CheckResults.h"
#include "config/ConfigErrorRecord.h"
#include "config/EditorValues.h"
#include "config/RandomSource.h"
#include "config/UserDatabase.h"
#include "foundation/Boolean.h"
#include "foundation/Exception.h"
#include "foundation/Integer.h"
#include "foundation/Log.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Where the default of an item comes from.
enum DefaultSource {
    Fixed, // the number or text of the table
    FromEnvironment, // the environment variable when set, else the text of the table
    ToolSearch, // the tool `text` in the variable's directory, else in `directory`
    InConfigDir, // configDir joined with the text of the table
};

// One row describes one item. Boolean and Integer rows use number; String rows use text, and
// source decides how variable and directory enter into it. A row that gives no range gets the
// whole range of int.
struct ItemDefinition {
    const char* name;
    ConfigItem::Kind kind;
    int number; // Boolean (0/1) and Integer defaults
    const char* text; // String default, tool name or directory entry
    DefaultSource source;
    const char* variable;
    const char* directory;
    // The values an Integer item may take, both included; what lies outside is refused
    // as the parser refuses text, so no wrapped or absurd number ever comes into force.
    int minimum = INT_MIN;
    // For maxMBytesInSpoolDir this is INT_MAX / 1024 = 2097151; counted as KB that makes
    // 2147482624, which still fits an int.
    int maximum = INT_MAX;
};

// The same ceiling bounds the default speeds in the table and the items that ensureIntegerItem
// adds later.
const int MaxSpeed = Config::MaxSpeed;
// Sizes in MB are counted as KB in an int.
const int MaxMBytes = INT_MAX / 1024;
// More connections than this would not get a descriptor each anyway.
const int MaxConnections = 100000;
// A stop waits at most a day for the discs being written.
const int MaxStopGraceSeconds = 86400;
// The waiting line for session slots holds this many (Queue::Capacity).
const int MaxSessions = 1000;
// A copy that fails more often than this on fresh media wants a look, not more media.
const int MaxCopyRetries = 10;
// More failures in a row than this before a pause would mean no pause at all.
const int MaxFailuresToPause = 1000;

// Short names that keep each row of the table on a line or two.
const ConfigItem::Kind B = ConfigItem::BooleanKind;
const ConfigItem::Kind I = ConfigItem::IntegerKind;
const ConfigItem::Kind S = ConfigItem::StringKind;

const char* const ToolsBin = "/var/Pyxserver/bin";
const char* const UsrBin = "/usr/bin";

// The order of the rows does not matter for lookups, because addItemLocked sorts each item in. The
// names must differ in more than case, since items are compared without regard to it.
const ItemDefinition Items[] = {
    {"anonymousUse", B, 1, nullptr, Fixed, nullptr, nullptr},
    {"ATAPIRawDeviceSupport", B, 0, nullptr, Fixed, nullptr, nullptr},
    {"audioCDSupport", B, 1, nullptr, Fixed, nullptr, nullptr},
    {"binDir", S, 0, "/usr/bin", FromEnvironment, "BINDIR", nullptr},
    {"burnProof", B, 0, nullptr, Fixed, nullptr, nullptr},
    {"cdrdao", B, 1, nullptr, Fixed, nullptr, nullptr},
    {"cdrdaoArgs", S, 0, "--source-driver generic-mmc-raw --driver generic-mmc", Fixed, nullptr,
        nullptr},
    {"cdrdaoInternalPath", S, 0, "cdrdao", ToolSearch, "TOOLSDIR", ToolsBin},
    {"cdrdaoPath", S, 0, "/usr/bin/cdrdao", Fixed, nullptr, nullptr},
    {"cdrdaoSimulationPath", S, 0, "cdrdao-dummy", ToolSearch, "BINDIR", UsrBin},
    {"cdrecordArgs", S, 0, "", Fixed, nullptr, nullptr},
    {"cdrecordInternalPath", S, 0, "cdrecord", ToolSearch, "TOOLSDIR", ToolsBin},
    {"cdrecordPath", S, 0, "/usr/bin/cdrecord", Fixed, nullptr, nullptr},
    {"cdrecordSimulationPath", S, 0, "cdrecord-dummy", ToolSearch, "BINDIR", UsrBin},
    {"copyRetries", I, 1, nullptr, Fixed, nullptr, nullptr, 0, MaxCopyRetries},
    {"copySupport", B, 1, nullptr, Fixed, nullptr, nullptr},
    {"debug", S, 0, "", Fixed, nullptr, nullptr},
    {"defaultFilesDir", S, 0, "default_files", InConfigDir, nullptr, nullptr},
    {"defaultSpeed", I, 8, nullptr, Fixed, nullptr, nullptr, 0, MaxSpeed},
    {"defaultSpeedAudio", I, 4, nullptr, Fixed, nullptr, nullptr, 0, MaxSpeed},
    {"defaultSpeedCD-RW", I, 4, nullptr, Fixed, nullptr, nullptr, 0, MaxSpeed},
    {"dvd+rw-formatPath", S, 0, "dvd+rw-format", ToolSearch, "BINDIR", UsrBin},
    {"dvd+rw-formatSimulationPath", S, 0, "dvd+rw-format-dummy", ToolSearch, "BINDIR", UsrBin},
    {"dvd+rw-mediainfoPath", S, 0, "dvd+rw-mediainfo", ToolSearch, "BINDIR", UsrBin},
    {"DVDSupport", B, 1, nullptr, Fixed, nullptr, nullptr},
    {"ejectOnDone", B, 1, nullptr, Fixed, nullptr, nullptr},
    {"ejectOnReservation", B, 1, nullptr, Fixed, nullptr, nullptr},
    {"exportArchive", B, 1, nullptr, Fixed, nullptr, nullptr},
    {"exportDir", S, 0, "/var/Pyxserver/export", FromEnvironment, "EXPORTDIR", nullptr},
    {"gracetime", I, 9, nullptr, Fixed, nullptr, nullptr, 0, INT_MAX},
    {"growisofsPath", S, 0, "growisofs", ToolSearch, "BINDIR", UsrBin},
    {"growisofsSimulationPath", S, 0, "growisofs-dummy", ToolSearch, "BINDIR", UsrBin},
    {"historyLength", I, 10, nullptr, Fixed, nullptr, nullptr, 0, INT_MAX},
    {"httpDir", S, 0, "/var/Pyxserver/http", FromEnvironment, "HTTPDIR", nullptr},
    {"jobDir", S, 0, "/var/Pyxserver/jobs", FromEnvironment, "JOBDIR", nullptr},
    {"logDir", S, 0, "/var/log/Pyxserver", FromEnvironment, "LOGDIR", nullptr},
    {"logLevel", I, 1, nullptr, Fixed, nullptr, nullptr, 0, INT_MAX},
    {"logoURL", S, 0, "http://@SERVER@:@PORT@/penguin.png", Fixed, nullptr, nullptr},
    {"managedAccounts", B, 0, nullptr, Fixed, nullptr, nullptr},
    {"maxConnectionsPerAddress", I, 0, nullptr, Fixed, nullptr, nullptr, 0, MaxConnections},
    {"maxMBytesInSpoolDir", I, 4000, nullptr, Fixed, nullptr, nullptr, 0, MaxMBytes},
    {"maxMBytesPerSession", I, 800, nullptr, Fixed, nullptr, nullptr, 0, MaxMBytes},
    {"maxOpenConnections", I, 10, nullptr, Fixed, nullptr, nullptr, 1, MaxConnections},
    {"maxOpenSessions", I, 3, nullptr, Fixed, nullptr, nullptr, 1, MaxSessions},
    {"mkisofsArgs", S, 0, "-disable-deep-relocation", Fixed, nullptr, nullptr},
    {"mkisofsInternalPath", S, 0, "mkisofs", ToolSearch, "TOOLSDIR", ToolsBin},
    {"mkisofsPath", S, 0, "/usr/bin/mkisofs", Fixed, nullptr, nullptr},
    {"MP3decoding", B, 1, nullptr, Fixed, nullptr, nullptr},
    {"mpg123Path", S, 0, "/usr/bin/mpg123", Fixed, nullptr, nullptr},
    {"ogg123Path", S, 0, "/usr/bin/ogg123", Fixed, nullptr, nullptr},
    {"oggDecoding", B, 1, nullptr, Fixed, nullptr, nullptr},
    {"overburnSupport", B, 0, nullptr, Fixed, nullptr, nullptr},
    {"overburnSupportArgs", S, 0, "-dao -overburn", Fixed, nullptr, nullptr},
    {"password", S, 0, "", Fixed, nullptr, nullptr},
    {"portNo", I, 12411, nullptr, Fixed, nullptr, nullptr, 1, 65535},
    {"projectsDir", S, 0, "/var/Pyxserver/projects", FromEnvironment, "PROJECTSDIR", nullptr},
    {"reservedMBytes", I, 10, nullptr, Fixed, nullptr, nullptr, 0, MaxMBytes},
    {"rootGatePath", S, 0, "PyxrootGate", ToolSearch, "BINDIR", UsrBin},
    {"setSchedulerPath", S, 0, "setScheduler", ToolSearch, "BINDIR", UsrBin},
    {"showUsers", B, 1, nullptr, Fixed, nullptr, nullptr},
    {"simulation", B, 0, nullptr, Fixed, nullptr, nullptr},
    {"soxPath", S, 0, "/usr/bin/sox", Fixed, nullptr, nullptr},
    {"spoolDir", S, 0, "/var/spool/Pyxserver", FromEnvironment, "SPOOLDIR", nullptr},
    {"stopGraceSeconds", I, 900, nullptr, Fixed, nullptr, nullptr, 0, MaxStopGraceSeconds},
    {"supportForm", B, 1, nullptr, Fixed, nullptr, nullptr},
    {"TesseraDir", S, 0, "Tessera", Fixed, nullptr, nullptr},
    {"tryPatchedCdrecord", B, 0, nullptr, Fixed, nullptr, nullptr},
    {"useBurnFree", B, 1, nullptr, Fixed, nullptr, nullptr},
    {"useUTF8", B, 0, nullptr, Fixed, nullptr, nullptr},
    {"verify", B, 1, nullptr, Fixed, nullptr, nullptr},
    {"verifyPath", S, 0, "Pyxverify", ToolSearch, "BINDIR", UsrBin},
    {"verifySimulationPath", S, 0, "Pyxverify-dummy", ToolSearch, "BINDIR", UsrBin},
    {"writeProtection", B, 1, nullptr, Fixed, nullptr, nullptr},
    {"writerFailuresToPause", I, 3, nullptr, Fixed, nullptr, nullptr, 0, MaxFailuresToPause},
};

const char* const DefaultConfigDir = "/etc/Pyxserver";
const char* const DefaultUser = "pyxserve";
const char* const DefaultGroup = "pyxserve";

// A link counts by its target, so a dangling link does not exist for the search.
bool exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// The default of a tool found by a search: (variable's value, else directory) + "/" +
// tool; for BINDIR a missing candidate gives way to /usr/bin or /usr/local/bin.
String toolSearch(const char* tool, const char* variable, const char* directory)
{
    // A variable set to an empty text still counts as set; directory is used only when the
    // variable is missing.
    const char* value = std::getenv(variable);
    Path dir(value ? value : directory);
    std::unique_ptr<Path> candidate(dir.join(tool));
    // Without BINDIR, growisofs is looked for as /usr/bin/growisofs and, if that is missing, as
    // /usr/local/bin/growisofs. A tool searched through TOOLSDIR gets no such second chance and is
    // not tested for existence.
    if (std::strcmp(variable, "BINDIR") == 0 && !exists(candidate->cText())) {
        static const char* const Fallbacks[] = {"/usr/bin", "/usr/local/bin"};
        for (const char* fallback : Fallbacks) {
            std::unique_ptr<Path> other(Path(fallback).join(tool));
            if (exists(other->cText()))
                return String(other->chars());
        }
    }
    // When no candidate exists, the first one is still returned. The item then has a path that a
    // later check can name in its message.
    return String(candidate->chars());
}

// The one configuration of the process and the mutex that guards its creation.
// Read without the mutex once set (every configuration access goes through it);
// set and replaced under the mutex.
std::atomic<Config*> theConfig{nullptr};
pthread_mutex_t theConfigMutex = PTHREAD_MUTEX_INITIALIZER;

// Builds the caches of a path that never changes again, so threads may share it.
void settle(const Path& path)
{
    // The results are dropped on purpose; the calls are made for the caches they fill.
    path.cText();
    path.getName();
    path.getParent();
}

} // namespace

// --- the process-wide object ---

Config& Config::instance()
{
    // This acquire pairs with the release store below: a thread that sees the pointer also sees
    // the finished object behind it.
    Config* config = theConfig.load(std::memory_order_acquire);
    if (config)
        return *config;
    // The pointer is read again under the mutex, because another thread may have created the
    // object between the first look and the lock. Relaxed order is enough for that read, as the
    // mutex already orders it.
    pthread_mutex_lock(&theConfigMutex);
    config = theConfig.load(std::memory_order_relaxed);
    if (!config) {
        // An object made this way holds defaults only, as no configuration file is read. The
        // constructor runs with the mutex held, so nothing it calls may come back to instance(),
        // which would wait for itself.
        config = new Config("");
        theConfig.store(config, std::memory_order_release);
    }
    pthread_mutex_unlock(&theConfigMutex);
    return *config;
}

// The new object is built completely before it is put in place, and the files are read into it
// afterwards. A reference obtained from instance() before a load must not be used after it, since
// the old object is deleted here.
void Config::load(const String& fileName)
{
    String name(fileName.chars());
    Config* config = new Config(name.cText());
    pthread_mutex_lock(&theConfigMutex);
    Config* old = theConfig.exchange(config, std::memory_order_acq_rel);
    pthread_mutex_unlock(&theConfigMutex);
    delete old;
    // What was found out under the old configuration is dropped before the files are read, so
    // errors and editor values recorded while reading are kept.
    CheckResults::instance().reset();
    ConfigErrorRecord::instance().clearError();
    EditorValues::instance().clear();
    try {
        config->readConfigFiles();
        config->generatePasswordIfUnset();
    } catch (Exception* e) {
        // Exceptions are thrown as pointers in this program, so whoever catches one must free it;
        // the unique_ptr does that.
        std::unique_ptr<Exception> caught(e);
        std::printf("Config::load(): %s\n", e->getMessage().cText());
        std::fflush(stdout);
        // The server goes on with the defaults: the cached fields and the log follow them.
        config->refreshCachedFields();
    }
}

// The pointer is set to null, so the next call of instance() creates a fresh object with the
// defaults.
void Config::destroy()
{
    pthread_mutex_lock(&theConfigMutex);
    Config* old = theConfig.exchange(nullptr, std::memory_order_acq_rel);
    pthread_mutex_unlock(&theConfigMutex);
    delete old;
    CheckResults::instance().reset();
    ConfigErrorRecord::instance().clearError();
    EditorValues::instance().clear();
}

// --- construction ---

Config::Config(const char* fileName) : users_(&UserDatabase::system())
{
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    // A reload must not starve behind a steady stream of web readers.
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    // The chosen kind is not recursive: a thread that holds the read lock and asks for it again
    // can wait forever behind a waiting writer. Methods that hold lock_ therefore must not call
    // the public getters, which lock for themselves.
    pthread_rwlock_init(&lock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
    for (ConfigItem*& item : items_)
        item = nullptr;

    configDir_.set(DefaultConfigDir);
    std::unique_ptr<Path> file(configDir_.join("config"));
    configFile_ = *file;
    // The variable moves the whole directory, while the fileName argument replaces only the file.
    // With PyxserverConfig=/srv/a/config and the argument /tmp/test, the configuration file is
    // /tmp/test but the accounts file remains /srv/a/accounts.
    const char* fromEnvironment = std::getenv("PyxserverConfig");
    if (fromEnvironment) {
        configFile_.set(fromEnvironment);
        configDir_.set(configFile_.getParent().cText());
    }
    if (fileName && *fileName)
        configFile_.set(fileName);
    // Pointers to members let one loop fill the four paths. It has to run after the directory has
    // received its final value.
    static const struct {
        Path Config::*path;
        const char* name;
    } Files[] = {
        {&Config::accountsFile_, "accounts"},
        {&Config::greetingFile_, "greeting"},
        {&Config::waitForCDFile_, "waitForCD"},
        {&Config::passwordFile_, "password"},
    };
    for (const auto& f : Files) {
        std::unique_ptr<Path> joined(configDir_.join(f.name));
        this->*f.path = *joined;
    }
    for (const Path* path : {&configDir_, &configFile_, &accountsFile_, &greetingFile_,
             &waitForCDFile_, &passwordFile_})
        settle(*path);

    // These names are what lookUpUserAndGroup looks up below; it replaces them if the system does
    // not know them.
    userName_.assign(DefaultUser);
    groupName_.assign(DefaultGroup);
    organization_.assign("unknown");

    // The order counts here: an InConfigDir default is joined with configDir_, which must be set
    // by now, and refreshSessionSettings reads items that throw as long as they are not
    // registered.
    registerItems();
    lookUpUserAndGroup();
    refreshSessionSettings();
}

// Only the first itemCount_ slots hold items. The kept session settings are freed along with the
// object, so a pointer to them is valid no longer than the configuration.
Config::~Config()
{
    for (int i = 0; i < itemCount_; i++)
        delete items_[i];
    pthread_rwlock_destroy(&lock_);
}

// Builds the default value of each row and sorts the item in. The write lock is taken because
// addItemLocked expects it.
void Config::registerItems()
{
    pthread_rwlock_wrlock(&lock_);
    for (const ItemDefinition& d : Items) {
        Object* value = nullptr;
        switch (d.kind) {
        case ConfigItem::BooleanKind:
            value = new Boolean(d.number != 0);
            break;
        case ConfigItem::IntegerKind:
            value = new Integer(d.number);
            break;
        case ConfigItem::StringKind:
            switch (d.source) {
            case Fixed:
                value = new String(d.text);
                break;
            case FromEnvironment: {
                // As in the tool search, an empty variable counts as set and gives an empty
                // default.
                const char* fromEnvironment = std::getenv(d.variable);
                value = new String(fromEnvironment ? fromEnvironment : d.text);
                break;
            }
            case ToolSearch:
                value = new String(toolSearch(d.text, d.variable, d.directory));
                break;
            case InConfigDir: {
                std::unique_ptr<Path> joined(configDir_.join(d.text));
                value = new String(joined->chars());
                break;
            }
            }
            break;
        }
        ConfigItem* item = new ConfigItem(d.name, value);
        // The range is set before the item enters the table, so no reader can meet it without its
        // limits.
        item->setRange(d.minimum, d.maximum);
        // The table's names are unique and fewer than MaxItems: nothing can throw here.
        addItemLocked(item);
    }
    pthread_rwlock_unlock(&lock_);
}

// Works in three steps so that the user database is not asked while lock_ is held: the names are
// copied, looked up, and written back under the write lock. User and group are handled separately,
// so one can fall back to id 0 while the other keeps its own id.
void Config::lookUpUserAndGroup()
{
    String group = getGroupName();
    String user = getUserName();
    int gid = 0;
    int uid = 0;
    String groupName;
    String userName;
    try {
        gid = users_->groupId(group.cText());
        // This follows the lookup that may throw, so the name is taken over only together with an
        // id that belongs to it.
        groupName.assign(group);
    } catch (Exception* e) {
        delete e;
        // An unknown group becomes id 0 with the name the system gives for that id, so name and id
        // still match.
        gid = 0;
        groupName.assign(users_->groupName(0));
    }
    try {
        uid = users_->userId(user.cText());
        userName.assign(user);
    } catch (Exception* e) {
        delete e;
        uid = 0;
        userName.assign(users_->userName(0));
    }
    pthread_rwlock_wrlock(&lock_);
    groupName_.assign(groupName);
    userName_.assign(userName);
    pthread_rwlock_unlock(&lock_);
    gid_ = static_cast<gid_t>(gid);
    uid_ = static_cast<uid_t>(uid);
}

// --- the table ---

int Config::findItemLocked(const char* name) const
{
    // The caller holds lock_ for reading or writing, and the index holds only as long as that
    // lock. The halving relies on the order kept by addItemLocked, compared with the same
    // strcasecmp. By that order "anonymousUse" stands before "ATAPIRawDeviceSupport"; a
    // case-sensitive comparison would reverse them and the search could miss an item. An empty
    // table starts with high at -1 and gives -1 at once.
    int low = 0;
    int high = itemCount_ - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        int c = strcasecmp(items_[middle]->key(), name);
        if (c == 0)
            return middle;
        if (c < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

// The caller holds the write lock and gives the item away: it is either placed in the table or
// deleted before the throw. The exceptions leave with the lock still held, so callers have to rule
// out both cases beforehand, as ensureIntegerItem does.
int Config::addItemLocked(ConfigItem* item)
{
    if (findItemLocked(item->key()) >= 0) {
        // The name is copied first, because the message needs it after the item is gone.
        String name(item->getName().chars());
        delete item;
        throw new Exception(String::EMPTY + name + " already exists");
    }
    if (itemCount_ >= MaxItems) {
        delete item;
        throw new Exception("too many configuration items");
    }
    // Finds the first item whose key is greater than the new one; with none, the new item goes to
    // the end.
    int at = 0;
    while (at < itemCount_ && strcasecmp(items_[at]->key(), item->key()) <= 0)
        at++;
    // Moving starts at the end so that no pointer is overwritten before it has been copied. With 3
    // items and place 1, slot 2 goes to 3 and then slot 1 to 2. Indexes from that place on change,
    // which is why none may be kept across an insertion.
    for (int i = itemCount_; i > at; i--)
        items_[i] = items_[i - 1];
    items_[at] = item;
    itemCount_++;
    return at;
}

bool Config::hasItem(const char* name) const
{
    pthread_rwlock_rdlock(&lock_);
    bool found = findItemLocked(name) >= 0;
    pthread_rwlock_unlock(&lock_);
    return found;
}

int Config::getItemCount() const
{
    pthread_rwlock_rdlock(&lock_);
    int n = itemCount_;
    pthread_rwlock_unlock(&lock_);
    return n;
}

// The copies are taken under a single read lock and show the table at one moment. Later changes do
// not reach them.
std::vector<ConfigItem> Config::getItems() const
{
    std::vector<ConfigItem> copies;
    // Room for the largest possible table is made before locking, so the vector does not grow
    // while the lock is held.
    copies.reserve(MaxItems);
    pthread_rwlock_rdlock(&lock_);
    for (int i = 0; i < itemCount_; i++)
        copies.push_back(*items_[i]);
    pthread_rwlock_unlock(&lock_);
    return copies;
}

// Gives a copy that the caller must delete, or null if there is no such item; unlike the value
// getters it does not throw for a missing name.
ConfigItem* Config::copyItem(const char* name) const
{
    pthread_rwlock_rdlock(&lock_);
    int index = findItemLocked(name);
    ConfigItem* copy = index >= 0 ? new ConfigItem(*items_[index]) : nullptr;
    pthread_rwlock_unlock(&lock_);
    return copy;
}

// --- access operations ---

Object* Config::copyValue(
    const char* name, ConfigItem::Slot slot, ConfigItem::Kind kind, const char* operation) const
{
    // The result belongs to the caller. Both failures are noted under the lock and thrown after it
    // is released, because no guard object would unlock during a throw. A missing item is told
    // apart by found; a null copy beside found means the item has another kind.
    Object* copy = nullptr;
    bool found = false;
    pthread_rwlock_rdlock(&lock_);
    int index = findItemLocked(name);
    if (index >= 0) {
        found = true;
        const ConfigItem& item = *items_[index];
        // This test is what makes the casts below valid.
        if (item.getKind() == kind) {
            const Object& value = item.value(slot);
            switch (kind) {
            case ConfigItem::BooleanKind:
                copy = new Boolean(static_cast<const Boolean&>(value).value);
                break;
            case ConfigItem::IntegerKind:
                copy = new Integer(static_cast<const Integer&>(value).value);
                break;
            case ConfigItem::StringKind:
                copy = new String(static_cast<const String&>(value).chars());
                break;
            }
        }
    }
    pthread_rwlock_unlock(&lock_);
    if (!found)
        throw new Exception(String::EMPTY + name + " does not exist");
    if (!copy)
        throw new Exception(String::EMPTY + "invalid item in " + operation);
    return copy;
}

// Throws when the item is missing or is not a String. The copy from the table is freed on return,
// so the result does not depend on later changes of the item.
String Config::getActiveValue(const char* name) const
{
    std::unique_ptr<Object> v(
        copyValue(name, ConfigItem::ActiveSlot, ConfigItem::StringKind, "getActiveValue"));
    return String(static_cast<String*>(v.get())->chars());
}

// The kind must match exactly, with no conversion of text: getActiveInt("debug") throws "invalid
// item in getActiveInt", because debug is a String item.
int Config::getActiveInt(const char* name) const
{
    std::unique_ptr<Object> v(
        copyValue(name, ConfigItem::ActiveSlot, ConfigItem::IntegerKind, "getActiveInt"));
    return static_cast<Integer*>(v.get())->value;
}

bool Config::getActiveBoolean(const char* name) const
{
    std::unique_ptr<Object> v(
        copyValue(name, ConfigItem::ActiveSlot, ConfigItem::BooleanKind, "getActiveBoolean"));
    return static_cast<Boolean*>(v.get())->value;
}

// Setting file values and activating them touch the other two slots, so this still gives the
// original default after a commit.
String Config::getDefaultValue(const char* name) const
{
    std::unique_ptr<Object> v(
        copyValue(name, ConfigItem::DefaultSlot, ConfigItem::StringKind, "getDefaultValue"));
    return String(static_cast<String*>(v.get())->chars());
}

// Takes an item of whatever kind and gives its value as text, so a missing name is the only case
// in which it throws by itself.
String Config::getValueText(const char* name, ConfigItem::Slot slot) const
{
    String text;
    bool found = false;
    pthread_rwlock_rdlock(&lock_);
    int index = findItemLocked(name);
    if (index >= 0) {
        found = true;
        text.assign(items_[index]->valueText(slot));
    }
    pthread_rwlock_unlock(&lock_);
    if (!found)
        throw new Exception(String::EMPTY + name + " does not exist");
    return text;
}

// First finds the item name, then reads its active value. Outside simulation "growisofs" leads to
// growisofsPath and "cdrecord" to cdrecordInternalPath. A tool without a fitting item ends in the
// "does not exist" exception of getActiveValue. Each query locks for itself, so the caller must
// not hold lock_.
String Config::getToolPath(const char* tool) const
{
    String item;
    // This comes before the simulation test, so mkisofs is the real tool even in simulation.
    if (std::strcmp(tool, "mkisofs") == 0) {
        item.assign("mkisofsInternalPath");
    } else if (getActiveBoolean("simulation")) {
        item.take(String::EMPTY + tool + "SimulationPath");
        // Some tools have no substitute: "cdrecord" finds cdrecordSimulationPath, while
        // "dvd+rw-mediainfo" finds none and falls back to dvd+rw-mediainfoPath.
        if (!hasItem(item.cText()))
            item.take(String::EMPTY + tool + "Path");
    } else if (std::strcmp(tool, "cdrdao") == 0 || std::strcmp(tool, "cdrecord") == 0) {
        item.take(String::EMPTY + tool + "InternalPath");
    } else {
        item.take(String::EMPTY + tool + "Path");
    }
    return getActiveValue(item.cText());
}

// --- the editor's and the checks' changes ---

void Config::setFileValues(std::vector<NamedValue>& values)
{
    // The C texts of the names are made before the lock.
    for (const NamedValue& v : values)
        v.name.cText();
    // One write lock covers the whole list, so a reader finds the file values either before or
    // after the entire change.
    pthread_rwlock_wrlock(&lock_);
    for (NamedValue& v : values) {
        int index = findItemLocked(v.name.cText());
        // The release hands the value over to the item. A name that is not in the table is skipped
        // without an error.
        if (index >= 0)
            items_[index]->setValue(ConfigItem::FileSlot, v.value.release());
    }
    pthread_rwlock_unlock(&lock_);
    // A value that found no item is freed by its owner, outside the lock.
}

void Config::setFileInt(const char* name, int value)
{
    // The outcome is carried out of the locked section as a number, so that throwing happens after
    // the unlock.
    int outcome; // 0 set, 1 missing, 2 another kind
    pthread_rwlock_wrlock(&lock_);
    int index = findItemLocked(name);
    if (index < 0) {
        outcome = 1;
    } else if (items_[index]->getKind() != ConfigItem::IntegerKind) {
        outcome = 2;
    } else {
        // The active value stays as it was until activateFileValues copies the file value over it.
        items_[index]->setValue(ConfigItem::FileSlot, new Integer(value));
        outcome = 0;
    }
    pthread_rwlock_unlock(&lock_);
    if (outcome == 1)
        throw new Exception(String::EMPTY + name + " does not exist");
    if (outcome == 2)
        throw new Exception("invalid item in setFileInt");
}

// Gives the active value of an existing item, or adds the item and gives back the value passed in.
// If a first call with 4 adds the item, a later call with 8 still returns 4 unless the value was
// changed in between.
int Config::ensureIntegerItem(const char* name, int value)
{
    // Built before the lock: nothing is allocated from a String chain inside it.
    ConfigItem* fresh = new ConfigItem(name, new Integer(value));
    fresh->setRange(0, MaxSpeed);
    int result = value;
    bool otherKind = false;
    bool full = false;
    pthread_rwlock_wrlock(&lock_);
    int index = findItemLocked(name);
    if (index >= 0) {
        const ConfigItem& item = *items_[index];
        if (item.getKind() == ConfigItem::IntegerKind)
            result = item.intValue(ConfigItem::ActiveSlot);
        else
            otherKind = true;
    } else if (itemCount_ >= MaxItems) {
        // Tested here because addItemLocked would throw for a full table while the lock is held.
        full = true;
    } else {
        addItemLocked(fresh);
        // The table owns the item now; null keeps the delete below from freeing it. In the other
        // cases fresh still points to the unused item and is freed there.
        fresh = nullptr;
    }
    pthread_rwlock_unlock(&lock_);
    delete fresh;
    if (full)
        throw new Exception("too many configuration items");
    if (otherKind)
        throw new Exception("invalid item in getActiveInt");
    return result;
}

// --- commits ---

void Config::activateFileValues()
{
    pthread_rwlock_wrlock(&lock_);
    // Every item is copied under one write lock, so a single read does not meet a half-activated
    // table. Two separate getter calls may still fall on either side of the change.
    for (int i = 0; i < itemCount_; i++)
        items_[i]->copyValue(ConfigItem::ActiveSlot, ConfigItem::FileSlot);
    pthread_rwlock_unlock(&lock_);
}

// Copies often-read active values into fields and passes the log its settings. It must run after
// an activation, or the fields keep showing the old values, and without lock_ held, since the
// getters take it.
void Config::refreshCachedFields()
{
    String debug = getActiveValue("debug");
    logLevel_ = getActiveInt("logLevel");
    maxMBytesInSpoolDir_ = getActiveInt("maxMBytesInSpoolDir");
    maxMBytesPerSession_ = getActiveInt("maxMBytesPerSession");
    reservedMBytes_ = getActiveInt("reservedMBytes");
    supportForm_ = getActiveBoolean("supportForm");
    // The text goes through the guarded assignment because getDebug may be copying it in another
    // thread.
    assignGuarded(debug_, debug);
    String logDir = getActiveValue("logDir");
    Log::instance().configure(logLevel_, debug.cText(), supportForm_, logDir.cText());
    refreshSessionSettings();
}

// Builds a complete new set and then publishes it with one pointer, so a reader gets values from
// one set without locking. The list of kept sets is not guarded by lock_ here, so two refreshes
// must not run at the same time.
void Config::refreshSessionSettings()
{
    std::unique_ptr<SessionSettings> s(new SessionSettings);
    s->anonymousUse = getActiveBoolean("anonymousUse");
    s->audioCDSupport = getActiveBoolean("audioCDSupport");
    s->cdrdao = getActiveBoolean("cdrdao");
    s->copySupport = getActiveBoolean("copySupport");
    s->DVDSupport = getActiveBoolean("DVDSupport");
    s->managedAccounts = getActiveBoolean("managedAccounts");
    s->MP3decoding = getActiveBoolean("MP3decoding");
    s->oggDecoding = getActiveBoolean("oggDecoding");
    s->overburnSupport = getActiveBoolean("overburnSupport");
    s->verify = getActiveBoolean("verify");
    s->writeProtection = getActiveBoolean("writeProtection");
    s->defaultSpeed = getActiveInt("defaultSpeed");
    s->defaultSpeedAudio = getActiveInt("defaultSpeedAudio");
    s->defaultSpeedCDRW = getActiveInt("defaultSpeedCD-RW");
    s->maxOpenConnections = getActiveInt("maxOpenConnections");
    s->maxConnectionsPerAddress = getActiveInt("maxConnectionsPerAddress");
    s->portNo = getActiveInt("portNo");
    s->logDir = getActiveValue("logDir").cText();
    // Earlier sets stay in the list, because a reader may still hold a pointer to one. Each
    // refresh therefore adds a set that lives as long as the configuration.
    sessionSettingsKept_.push_back(std::move(s));
    // The pointer is taken from the list, as s is empty after the move. It stays valid when the
    // list grows, since only the owning pointers move. The release order makes the filled set
    // visible to a reader that loads the pointer with acquire.
    sessionSettings_.store(sessionSettingsKept_.back().get(), std::memory_order_release);
}

// Activation has to come first: the refresh reads the active values, and in the reverse order it
// would cache the previous ones.
void Config::commitFileValues()
{
    activateFileValues();
    refreshCachedFields();
}

void Config::logActiveValues() const
{
    // One item at a time: a copy of the whole table would hold some thousand buffers.
    Log& log = Log::instance();
    for (int i = 0;; i++) {
        String name;
        std::unique_ptr<String> text;
        pthread_rwlock_rdlock(&lock_);
        // The count is tested in each round under the lock, since the table may have grown while
        // the previous line was being logged.
        bool more = i < itemCount_;
        if (more) {
            name.assign(String(items_[i]->getName().chars()));
            text.reset(items_[i]->value(ConfigItem::ActiveSlot).toString());
        }
        pthread_rwlock_unlock(&lock_);
        if (!more)
            break;
        // The password must not reach the log. The comparison ignores case, as the lookup of items
        // does.
        if (name.equalsIgnoreCase("password"))
            continue;
        log.log(5, String::EMPTY + "\"" + name + "\" \"" + *text + "\"");
    }
}

// --- fixed settings ---

String Config::copyGuarded(const String& field) const
{
    pthread_rwlock_rdlock(&lock_);
    String copy(field.chars());
    pthread_rwlock_unlock(&lock_);
    return copy;
}

// The new text is passed by value, so the parameter exists before the lock is taken and just the
// assignment happens inside it.
void Config::assignGuarded(String& field, String copy)
{
    pthread_rwlock_wrlock(&lock_);
    field.assign(copy);
    pthread_rwlock_unlock(&lock_);
}

// After construction this is the configured name if the system knows it, otherwise the name of
// user id 0.
String Config::getUserName() const
{
    return copyGuarded(userName_);
}

String Config::getGroupName() const
{
    return copyGuarded(groupName_);
}

String Config::getEMailOnError() const
{
    return copyGuarded(eMailOnError_);
}

// Gives "unknown" as long as nothing else has been assigned.
String Config::getOrganization() const
{
    return copyGuarded(organization_);
}

// This is the text cached by the last refreshCachedFields, so a newly activated value of the debug
// item appears here only after that call.
String Config::getDebug() const
{
    return copyGuarded(debug_);
}
