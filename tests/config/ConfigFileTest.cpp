// The configuration file reader: fixture files paired with the message they must
// record, the values they leave, and the rules of the main and the root file.
#include "config/Config.h"
#include "config/ConfigErrorRecord.h"
#include "config/EditorValues.h"

#include "ConfigSandbox.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string Fixtures = PYX_CONFIG_FIXTURES;

std::string fixture(const char* name)
{
    return TempDir::readFile(Fixtures + "/" + name);
}

// text as the log writes it: a carriage return as "\x0D".
std::string asLogged(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\r' ? std::string("\\x0D") : std::string(1, c);
    return out;
}

struct ValueCheck {
    const char* item;
    const char* text; // as getValueText gives it ("on"/"off", decimal, text)
};

struct FileCase {
    const char* mainFixture;
    const char* rootFixture; // null: no root file
    const char* errorFile; // "config" or "config-root"; null: no error recorded
    const char* errorRest; // the message after "Error in " + path
    // Places left out are zeroed, so a null item ends a list shorter than three. An empty list
    // checks the message only.
    ValueCheck checks[3];
};

const FileCase Cases[] = {
    {"portno-lower-equals.conf", nullptr, nullptr, nullptr, {{"portNo", "4711"}}},
    {"portno-upper-blank.conf", nullptr, nullptr, nullptr, {{"portNo", "4712"}}},
    {"portno-mixed-spaced-equals.conf", nullptr, nullptr, nullptr, {{"portNo", "4713"}}},
    {"portno-double-equals.conf", nullptr, nullptr, nullptr, {{"portNo", "4714"}}},
    {"indented-hash.conf", nullptr, "config",
        ": line 5: \"#=indented, not a comment\": unknown symbol", {{"verify", "off"}}},
    {"inner-blanks.conf", nullptr, nullptr, nullptr, {{"mkisofsArgs", "-r -J"}}},
    {"already-set.conf", nullptr, "config",
        ": line 3: \"portNo=2000\": portNo already set in line 1",
        {{"portNo", "1000"}, {"historyLength", "11"}}},
    {"root-main.conf", "root-root.conf", "config-root",
        ": line 3: \"portNo=3000\": portNo already set in line 1",
        {{"portNo", "1000"}, {"historyLength", "20"}}},
    {"auto-and-maxspeed.conf", nullptr, "config",
        ": line 4: \"maxOpenSessions=5\": maxOpenSessions already set in line 1",
        {{"maxOpenSessions", "3"}}},
    {"boolean-yes.conf", nullptr, "config", ": line 1: \"verify=yes\": invalid boolean",
        {{"verify", "on"}}},
    {"boolean-forms.conf", nullptr, nullptr, nullptr,
        {{"verify", "off"}, {"simulation", "on"}, {"useUTF8", "on"}}},
    {"boolean-carriage-return.conf", nullptr, "config",
        ": line 1: \"verify=on\r\": invalid boolean", {{"verify", "on"}}},
    {"integer-8x.conf", nullptr, "config", ": line 1: \"defaultSpeed=8x\": invalid integer <8x>",
        {{"defaultSpeed", "8"}}},
    {"maxcopies-8x.conf", nullptr, "config", ": line 1: \"maxCopies=8x\": invalid integer value",
        {}},
    {"two-bad-lines.conf", nullptr, "config", ": line 1: \"verify=yes\": invalid boolean",
        {{"portNo", "4000"}}},
    {"image-file.conf", nullptr, "config",
        ": line 1: \"imageFile=/tmp/image.iso\": now internal, remove line", {}},
    {"max-store.conf", nullptr, "config",
        ": line 1: \"maxStoreMBs=100\": : use maxMBytesInSpoolDir (see Pyxserver/config.eg)", {}},
    {"unknown-name.conf", nullptr, "config", ": line 1: \"noSuchThing=1\": unknown symbol", {}},
    {"log-verbose.conf", nullptr, nullptr, nullptr, {{"logLevel", "4"}}},
    {"log-requests-then-level.conf", nullptr, nullptr, nullptr, {{"logLevel", "6"}}},
    {"device-items.conf", nullptr, "config", ": line 3: \"DEVICE.x=1\": unknown symbol",
        {{"device.PLEXTORCD-RPX-W1610A-1.CD-R", "6"}}},
    {"comment-only.conf", "unknown-user.conf", "config-root",
        ": line 1: \"user=nosuchuser-pyx\": Unknown user: nosuchuser-pyx", {}},
};

} // namespace

TEST(ConfigFile, FixturesRecordTheirMessageAndLeaveTheirValues)
{
    for (const FileCase& c : Cases) {
        SCOPED_TRACE(c.mainFixture);
        ConfigSandbox box;
        box.write("etc/config", fixture(c.mainFixture));
        if (c.rootFixture)
            box.write("etc/config-root", fixture(c.rootFixture));
        box.load();
        Config& config = Config::instance();
        if (c.errorFile) {
            std::string expected = "Error in " + box.path("etc/") + c.errorFile + c.errorRest;
            EXPECT_EQ(expected, ConfigErrorRecord::instance().getFirstError().cText());
            EXPECT_EQ(100, ConfigErrorRecord::instance().getErrorCount());
            EXPECT_TRUE(ConfigErrorRecord::instance().getFirstErrorHelp().isEmpty());
            EXPECT_EQ(1, countOf(box.logText(), "L1 " + asLogged(expected)));
        } else {
            EXPECT_STREQ("", ConfigErrorRecord::instance().getFirstError().cText());
            EXPECT_FALSE(ConfigErrorRecord::instance().errorRecorded());
        }
        for (const ValueCheck& check : c.checks) {
            if (!check.item)
                break;
            SCOPED_TRACE(check.item);
            EXPECT_STREQ(
                check.text, config.getValueText(check.item, ConfigItem::ActiveSlot).cText());
        }
    }
}

TEST(ConfigFile, OnlyTheFirstBadLineIsLogged)
{
    ConfigSandbox box;
    box.write("etc/config", fixture("two-bad-lines.conf"));
    box.load();
    // Counting the common beginning of the messages catches a second one whatever line it names.
    EXPECT_EQ(1, countOf(box.logText(), "Error in "));
    EXPECT_EQ(0, countOf(box.logText(), "8x"));
}

TEST(ConfigFile, KeywordsSetTheFixedSettings)
{
    ConfigSandbox box;
    box.write("etc/config", fixture("keywords.conf"));
    box.load();
    Config& config = Config::instance();
    EXPECT_STREQ("", ConfigErrorRecord::instance().getFirstError().cText());
    EXPECT_STREQ("admin@example.org", config.getEMailOnError().cText());
    EXPECT_STREQ("Media Lab 7", config.getOrganization().cText());
    EXPECT_EQ(3, config.getMaxCopies());
    EXPECT_EQ(4464, config.getStatusPortNo());
    EXPECT_EQ(0, config.getWaitForCD());
    EXPECT_FALSE(config.getLaser());
    EXPECT_FALSE(config.getImageOnTheFly());
    EXPECT_TRUE(config.getRemoveSessions());
    EXPECT_EQ(2, countOf(box.logText(), "Pyxriters line found -> ignored"));
    EXPECT_EQ(1, countOf(box.logText(), "CDROMs line found"));
}

TEST(ConfigFile, HomeDirSetsTheEnvironment)
{
    ConfigSandbox box;
    const char* before = std::getenv("HOME");
    // Copied before the load, because the load sets HOME and the pointer from getenv may no longer
    // be valid afterwards.
    std::string saved = before ? before : "";
    box.write("etc/config", "homeDir=/var/Pyxserver/home dir\n");
    box.load();
    EXPECT_STREQ("/var/Pyxserver/home dir", std::getenv("HOME"));
    // The environment belongs to the whole process, so a changed HOME would reach the tests that
    // run later.
    setenv("HOME", saved.c_str(), 1);
}

TEST(ConfigFile, UserAndGroupAreHonouredOnlyInTheRootFile)
{
    ConfigSandbox box;
    std::ifstream passwd("/etc/passwd");
    std::string all((std::istreambuf_iterator<char>(passwd)), std::istreambuf_iterator<char>());
    // The line feed in front ties the match to the beginning of an entry, so a longer name ending
    // in daemon does not count. The test needs uid 1 because it compares with that number below.
    if (all.find("\ndaemon:x:1:") == std::string::npos)
        GTEST_SKIP() << "no user daemon with uid 1 in /etc/passwd";

    box.write("etc/config", fixture("user-group.conf"));
    box.load();
    Config& before = Config::instance();
    // Taken from a load where only the main file names the user. The account in force must then
    // still be another one than daemon.
    uid_t uid = before.getUid();
    std::string user = before.getUserName().cText();
    EXPECT_NE(1u, uid);
    EXPECT_NE("daemon", user);

    // The main file now holds no user or group, so what the second load finds can only come from
    // config-root.
    box.write("etc/config", fixture("comment-only.conf"));
    box.write("etc/config-root", fixture("user-group.conf"));
    // The first load set the log to level 1; the level-2 notes need more.
    Log::instance().configure(5, "", false, box.path("log").c_str());
    box.load();
    Config& after = Config::instance();
    EXPECT_EQ(1u, after.getUid());
    EXPECT_EQ(1u, after.getGid());
    EXPECT_STREQ("daemon", after.getUserName().cText());
    EXPECT_STREQ("daemon", after.getGroupName().cText());
    EXPECT_EQ(1, countOf(box.logText(), "user = daemon, uid = 1"));
    EXPECT_EQ(1, countOf(box.logText(), "group = daemon, gid = 1"));
}

TEST(ConfigFile, ALongLineIsReadAsPiecesOf1023)
{
    ConfigSandbox box;
    std::string first = "cdrecordArgs=" + std::string(1023 - 13, 'x');
    std::string second = "portNo=4242";
    std::string line = first + second + std::string(2000 - first.size() - second.size(), ' ');
    ASSERT_EQ(2000u, line.size());
    box.write("etc/config", line + "\nhistoryLength=33\n");
    box.load();
    Config& config = Config::instance();
    EXPECT_STREQ("", ConfigErrorRecord::instance().getFirstError().cText());
    EXPECT_EQ(std::string(1010, 'x'), config.getActiveValue("cdrecordArgs").cText());
    EXPECT_EQ(4242, config.getActiveInt("portNo"));
    // The second piece carries the line feed, so the next line of the file is line 3.
    box.write("etc/config", line + "\nportNo=1\n");
    config.readConfigFiles();
    EXPECT_EQ(ConfigErrorRecord::instance().getFirstError().cText(),
        "Error in " + box.configFile() + ": line 3: \"portNo=1\": portNo already set in line 2");
}

TEST(ConfigFile, DeviceLinesBeyondTheItemTableAreLineErrors)
{
    ConfigSandbox box;
    // The places left beside the built-in items.
    box.write("etc/config", "");
    box.load();
    int free = Config::MaxItems - Config::instance().getItemCount();
    std::string text;
    for (int i = 1; i <= free + 1; i++)
        text += "device.Drive-" + std::to_string(i) + ".CD=16\n";
    box.write("etc/config", text);
    box.load();
    Config& config = Config::instance();
    EXPECT_EQ(Config::MaxItems, config.getItemCount());
    std::string last = "device.Drive-" + std::to_string(free + 1) + ".CD";
    EXPECT_EQ("Error in " + box.configFile() + ": line " + std::to_string(free + 1) + ": \"" +
            last + "=16\": too many configuration items",
        ConfigErrorRecord::instance().getFirstError().cText());
    EXPECT_FALSE(config.hasItem(last.c_str()));
    EXPECT_EQ(16, config.getActiveInt(("device.drive-" + std::to_string(free) + ".cd").c_str()));
}

TEST(ConfigFile, AReadKeepsTheValueOfARemovedLineAndRestartsTheEditorValues)
{
    ConfigSandbox box;
    box.write("etc/config", "portNo=4000\nverify=off\n");
    box.load();
    Config& config = Config::instance();
    EditorValues::instance().setValue("verify", "on");
    EditorValues::instance().setMessage("password", String("<b>note</b>"));
    box.write("etc/config", "verify=off\n");
    config.readConfigFiles();
    EXPECT_EQ(4000, config.getActiveInt("portNo"));
    EXPECT_FALSE(EditorValues::instance().getBoolean("verify"));
    EXPECT_STREQ("", EditorValues::instance().getMessage("password").cText());
    EXPECT_STREQ("", ConfigErrorRecord::instance().getFirstError().cText());
}

TEST(ConfigFile, TheLoadRefreshesTheCachedFieldsAndConfiguresTheLog)
{
    ConfigSandbox box;
    box.write("etc/config",
        "logLevel=4\nmaxMBytesInSpoolDir=123\nmaxMBytesPerSession=45\nreservedMBytes=6\n"
        "supportForm=off\ndebug=POST childs\n");
    box.load();
    Config& config = Config::instance();
    EXPECT_EQ(4, config.getLogLevel());
    EXPECT_EQ(123, config.getMaxMBytesInSpoolDir());
    EXPECT_EQ(45, config.getMaxMBytesPerSession());
    EXPECT_EQ(6, config.getReservedMBytes());
    EXPECT_FALSE(config.getSupportForm());
    EXPECT_STREQ("POST childs", config.getDebug().cText());
    // The level goes two ways: the configuration keeps it for its own getter, and the load passes
    // it on to the log, which is a separate single instance.
    EXPECT_EQ(4, Log::instance().getLogLevel());
    EXPECT_STREQ(box.path("log").c_str(), Log::instance().getLogDir());
    // The debug setting is a list of words, and "childs" is the second of them, so this shows that
    // the text is taken apart and not compared whole.
    EXPECT_TRUE(Log::instance().debugEnabled("childs"));
    EXPECT_EQ(1, countOf(box.logText(), "Reading config file " + box.configFile() + "..."));
    // The root file has the name of the main file with "-root" added. The note is logged although
    // this test writes no such file.
    EXPECT_EQ(
        1, countOf(box.logText(), "Reading root config file " + box.configFile() + "-root..."));
}

TEST(ConfigFile, AMainFileThatCannotBeCreatedLeavesTheDefaultsInForce)
{
    ConfigSandbox box;
    std::string missing = box.path("no-such-dir/config");
    setenv("PyxserverConfig", missing.c_str(), 1);
    std::string out = box.load();
    EXPECT_EQ("Config::load(): Cannot open the config file " + missing + "\n", out);
    Config& config = Config::instance();
    EXPECT_EQ(1, config.getLogLevel());
    EXPECT_EQ(4000, config.getMaxMBytesInSpoolDir());
    EXPECT_EQ(800, config.getMaxMBytesPerSession());
    EXPECT_EQ(12411, config.getActiveInt("portNo"));
    EXPECT_FALSE(ConfigErrorRecord::instance().errorRecorded());
    EXPECT_EQ(1, countOf(box.logText(), "Cannot create configFile " + missing));
}

TEST(ConfigFile, AMessageFileThatCannotBeWrittenDoesNotStopTheReading)
{
    ConfigSandbox box;
    box.write("etc/config", "portNo=4001\n");
    box.write("etc/greeting", "Hello.\n");
    // With greeting and password already in place, waitForCD is the one message file that the load
    // has to create.
    box.write("etc/password", "kept\n");
    // waitForCD is missing and cannot be made in a folder the reader cannot write: root
    // reads as the user nobody for this.
    chmod(box.path(".").c_str(), 0755);
    // Write permission is taken from everybody, the owner included. Root ignores such modes, which
    // is why the user is changed below.
    chmod(box.path("etc").c_str(), 0555);
    bool wasRoot = geteuid() == 0;
    if (wasRoot) {
        // Only the effective user changes. The real one stays root, which is what allows the way
        // back after the load.
        ASSERT_EQ(0, seteuid(65534));
    }
    std::string out = box.load();
    if (wasRoot) {
        ASSERT_EQ(0, seteuid(0));
    }
    // Undone before the checks, so that files in the folder can be removed again even if one of
    // them fails.
    chmod(box.path("etc").c_str(), 0755);
    // A failure that ends the load is printed with this beginning. Its absence, together with the
    // port below, shows that the reading went on.
    EXPECT_EQ(std::string::npos, out.find("Config::load()"));
    EXPECT_EQ(4001, Config::instance().getActiveInt("portNo"));
    EXPECT_EQ(1, countOf(box.logText(), "Cannot create " + box.path("etc/waitForCD")));
    EXPECT_FALSE(box.exists("etc/waitForCD"));
}

TEST(ConfigFile, SessionSettingsFollowEveryReadAndOlderCopiesStayReadable)
{
    ConfigSandbox box;
    box.write("etc/config", "maxOpenConnections=7\nanonymousUse=off\nlogDir=/var/log/a\n");
    box.load();
    Config& config = Config::instance();
    // A reference, not a copy: the object behind it must outlive later reads. Each read has to
    // publish new settings and leave the earlier ones untouched, or the last two checks of this
    // test fail.
    const Config::SessionSettings& first = config.getSessionSettings();
    EXPECT_EQ(7, first.maxOpenConnections);
    EXPECT_FALSE(first.anonymousUse);
    EXPECT_EQ("/var/log/a", first.logDir);
    // The file does not set this speed, so it is compared with the item it is taken from and not
    // with a fixed number.
    EXPECT_EQ(config.getActiveInt("defaultSpeedCD-RW"), first.defaultSpeedCDRW);

    box.write("etc/config", "maxOpenConnections=9\nanonymousUse=on\nlogDir=/var/log/b\n");
    config.readConfigFiles();
    const Config::SessionSettings& second = config.getSessionSettings();
    EXPECT_EQ(9, second.maxOpenConnections);
    EXPECT_TRUE(second.anonymousUse);
    EXPECT_EQ("/var/log/b", second.logDir);
    // A session that took the first copy still reads it whole.
    EXPECT_EQ(7, first.maxOpenConnections);
    EXPECT_EQ("/var/log/a", first.logDir);
}

TEST(ConfigFile, ANumberOutOfItsRangeIsRefusedAndTheValueInForceStays)
{
    // The first read sets every item to a value of its range; the second read offers
    // a value out of it, which must leave the first value in force.
    struct Case {
        const char* item;
        const char* first;
        const char* refused;
        const char* message;
    } cases[] = {
        {"maxOpenConnections", "20", "99999999999999", "invalid integer <99999999999999>"},
        {"maxOpenConnections", "20", "4294967280", "invalid integer <4294967280>"},
        {"maxOpenConnections", "20", "0", "invalid integer <0>"},
        {"maxOpenSessions", "4", "-1", "invalid integer <-1>"},
        {"maxOpenSessions", "4", "1001", "invalid integer <1001>"},
        {"maxMBytesInSpoolDir", "100", "-5", "invalid integer <-5>"},
        {"maxMBytesPerSession", "100", "2097152", "invalid integer <2097152>"},
        {"reservedMBytes", "5", "-1", "invalid integer <-1>"},
        {"gracetime", "3", "-2147483648", "invalid integer <-2147483648>"},
        {"portNo", "4000", "65536", "invalid integer <65536>"},
        {"defaultSpeed", "8", "-7", "invalid integer <-7>"},
        {"copyRetries", "2", "-1", "invalid integer <-1>"},
        {"copyRetries", "2", "11", "invalid integer <11>"},
        {"copyRetries", "2", "99999999999999999999", "invalid integer <99999999999999999999>"},
        {"copyRetries", "2", "twice", "invalid integer <twice>"},
        {"device.SIM-1.CD-R", "8", "-7", "invalid integer <-7>"},
        {"maxCopies", "5", "-1", "invalid integer value"},
        {"maxCopies", "5", "4294967297", "invalid integer value"},
        {"statusPortNo", "8080", "65537", "invalid integer value"},
        {"waitForCD", "12", "-3", "invalid integer value"},
        {"writerFailuresToPause", "5", "-1", "invalid integer <-1>"},
        {"writerFailuresToPause", "5", "1001", "invalid integer <1001>"},
        {"writerFailuresToPause", "5", "3x", "invalid integer <3x>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.item) + "=" + c.refused);
        ConfigSandbox box;
        box.write("etc/config", std::string(c.item) + "=" + c.first + "\n");
        box.load();
        Config& config = Config::instance();
        ASSERT_STREQ("", ConfigErrorRecord::instance().getFirstError().cText());
        auto inForce = [&]() -> std::string {
            if (strcmp(c.item, "maxCopies") == 0)
                return std::to_string(config.getMaxCopies());
            if (strcmp(c.item, "statusPortNo") == 0)
                return std::to_string(config.getStatusPortNo());
            if (strcmp(c.item, "waitForCD") == 0)
                return std::to_string(config.getWaitForCD());
            return config.getValueText(c.item, ConfigItem::ActiveSlot).cText();
        };
        ASSERT_EQ(c.first, inForce());

        box.write("etc/config", std::string(c.item) + "=" + c.refused + "\n");
        config.readConfigFiles();
        std::string expected = "Error in " + box.configFile() + ": line 1: \"" + c.item + "=" +
            c.refused + "\": " + c.message;
        EXPECT_EQ(expected, ConfigErrorRecord::instance().getFirstError().cText());
        EXPECT_EQ(c.first, inForce());
    }
}

TEST(ConfigFile, EveryIntegerItemHasARangeThatHoldsItsDefault)
{
    ConfigSandbox box;
    box.load();
    Config& config = Config::instance();
    int integers = 0;
    for (const ConfigItem& item : config.getItems()) {
        if (item.getKind() != ConfigItem::IntegerKind)
            continue;
        SCOPED_TRACE(item.key());
        integers++;
        int value = item.intValue(ConfigItem::DefaultSlot);
        EXPECT_LE(item.getMinimum(), value);
        EXPECT_GE(item.getMaximum(), value);
        // No item counts, sizes or times below 0 (an item left without a range would
        // start at INT_MIN).
        EXPECT_GE(item.getMinimum(), 0);
    }
    EXPECT_GE(integers, 12);
}
