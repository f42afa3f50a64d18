// The item table, its defaults from the environment, the access operations and their
// failures, and the resolution of helper-tool paths.
#include "config/Config.h"

#include "ConfigSandbox.h"
#include "ConfigTestAccess.h"
#include "config/ConfigErrorRecord.h"
#include "config/EditorValues.h"
#include "foundation/Exception.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <strings.h>

namespace {

// Every tool that a search finds in BINDIR, so no installed tool gets in the way.
const char* const BinTools[] = {"cdrdao-dummy", "cdrecord-dummy", "dvd+rw-format",
    "dvd+rw-format-dummy", "dvd+rw-mediainfo", "growisofs", "growisofs-dummy", "PyxrootGate",
    "setScheduler", "Pyxverify", "Pyxverify-dummy"};

} // namespace

TEST(ConfigAccess, TheTableHoldsTheItemsSortedWithoutRegardToCase)
{
    ConfigSandbox box;
    std::unique_ptr<Config> config(ConfigTestAccess::build(""));
    std::vector<ConfigItem> items = config->getItems();
    ASSERT_EQ(74u, items.size());
    for (size_t i = 1; i < items.size(); i++)
        EXPECT_LT(strcasecmp(items[i - 1].key(), items[i].key()), 0) << items[i].key();
    for (const ConfigItem& item : items) {
        EXPECT_EQ(-1, item.getLine());
        EXPECT_TRUE(item.sameValue(ConfigItem::DefaultSlot, ConfigItem::ActiveSlot));
    }
}

TEST(ConfigAccess, DefaultsAndLookupsInAnyCase)
{
    ConfigSandbox box;
    std::unique_ptr<Config> config(ConfigTestAccess::build(""));
    EXPECT_EQ(12411, config->getActiveInt("portNo"));
    EXPECT_EQ(12411, config->getActiveInt("PORTNO"));
    EXPECT_EQ(box.path("HTTPDIR"), config->getActiveValue("HttpDir").cText());
    EXPECT_EQ(box.path("bin"), config->getDefaultValue("binDir").cText());
    EXPECT_EQ(box.path("etc/default_files"), config->getActiveValue("defaultFilesDir").cText());
    EXPECT_STREQ("--source-driver generic-mmc-raw --driver generic-mmc",
        config->getActiveValue("cdrdaoArgs").cText());
    EXPECT_STREQ("http://@SERVER@:@PORT@/penguin.png", config->getActiveValue("logoURL").cText());
    EXPECT_TRUE(config->getActiveBoolean("verify"));
    EXPECT_FALSE(config->getActiveBoolean("SIMULATION"));
    EXPECT_TRUE(EditorValues::instance().getBoolean("writeProtection"));
    EXPECT_EQ(4, config->getActiveInt("defaultSpeedCD-RW"));
    EXPECT_EQ(0, config->getLogLevel());
}

TEST(ConfigAccess, WrongNamesAndKindsThrow)
{
    ConfigSandbox box;
    std::unique_ptr<Config> c(ConfigTestAccess::build(""));
    struct {
        const char* expected;
        std::function<void()> call;
    } cases[] = {
        {"invalid item in getActiveBoolean", [&] { c->getActiveBoolean("portNo"); }},
        {"invalid item in getActiveInt", [&] { c->getActiveInt("verify"); }},
        {"invalid item in getActiveValue", [&] { c->getActiveValue("portNo"); }},
        {"invalid item in getDefaultValue", [&] { c->getDefaultValue("verify"); }},
        {"invalid item in getEditorBoolean",
            [&] { EditorValues::instance().getBoolean("httpDir"); }},
        {"noSuchItem does not exist", [&] { c->getActiveValue("noSuchItem"); }},
        {"noSuchItem does not exist", [&] { c->getActiveInt("noSuchItem"); }},
        {"noSuchItem does not exist", [&] { EditorValues::instance().getBoolean("noSuchItem"); }},
        {"invalid boolean", [&] { EditorValues::instance().setValue("verify", "yes"); }},
        {"invalid integer <8x>", [&] { EditorValues::instance().setValue("portNo", "8x"); }},
        {"invalid item in setFileInt", [&] { c->setFileInt("verify", 2); }},
        {"invalid item in getActiveInt", [&] { c->ensureIntegerItem("verify", 2); }},
        {"nosuchtoolPath does not exist", [&] { c->getToolPath("nosuchtool"); }},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.expected);
        std::pair<std::string, std::string> t = thrownWithPage(k.call);
        EXPECT_EQ(k.expected, t.first);
        EXPECT_EQ("", t.second) << "an access failure has no error page";
    }
}

TEST(ConfigAccess, ToolPathsInNormalAndSimulationMode)
{
    ConfigSandbox box;
    // The scripts have to exist before the configuration is loaded, because the searches look for
    // real files.
    for (const char* tool : BinTools)
        box.write(std::string("bin/") + tool, "#!/bin/sh\n");
    std::string bin = box.path("bin/");
    std::string tools = box.path("tools/");
    // Where both columns are equal, simulation makes no difference: mkisofs, dvd+rw-mediainfo,
    // setScheduler and sox have no dummy. The tool "verify" goes by the file name Pyxverify.
    struct {
        const char* tool;
        std::string normal;
        std::string simulation;
    } cases[] = {
        {"cdrecord", tools + "cdrecord", bin + "cdrecord-dummy"},
        {"cdrdao", tools + "cdrdao", bin + "cdrdao-dummy"},
        {"mkisofs", tools + "mkisofs", tools + "mkisofs"},
        {"growisofs", bin + "growisofs", bin + "growisofs-dummy"},
        {"dvd+rw-format", bin + "dvd+rw-format", bin + "dvd+rw-format-dummy"},
        {"dvd+rw-mediainfo", bin + "dvd+rw-mediainfo", bin + "dvd+rw-mediainfo"},
        {"verify", bin + "Pyxverify", bin + "Pyxverify-dummy"},
        {"setScheduler", bin + "setScheduler", bin + "setScheduler"},
        {"sox", "/usr/bin/sox", "/usr/bin/sox"},
    };
    box.write("etc/config", "simulation=off\n");
    box.load();
    for (auto& c : cases)
        EXPECT_EQ(c.normal, Config::instance().getToolPath(c.tool).cText()) << c.tool;
    box.write("etc/config", "simulation=on\n");
    // The same instance reads its files again, so the new mode has to reach getToolPath without a
    // new object.
    Config::instance().readConfigFiles();
    for (auto& c : cases)
        EXPECT_EQ(c.simulation, Config::instance().getToolPath(c.tool).cText()) << c.tool;
}

TEST(ConfigAccess, ToolSearchesFallBackOnlyForBINDIR)
{
    ConfigSandbox box;
    // Has to come before the build; cdrecordInternalPath then falls back to a fixed folder instead
    // of the sandbox.
    unsetenv("TOOLSDIR");
    std::unique_ptr<Config> config(ConfigTestAccess::build(""));
    EXPECT_STREQ(
        "/var/Pyxserver/bin/cdrecord", config->getActiveValue("cdrecordInternalPath").cText());
    // Found nowhere: the candidate in BINDIR stays.
    EXPECT_EQ(
        box.path("bin/Pyxverify-dummy"), config->getActiveValue("verifySimulationPath").cText());
    // The outcome depends on the machine: /usr/bin wins over /usr/local/bin, and with growisofs in
    // neither place nothing is checked.
    if (access("/usr/bin/growisofs", F_OK) == 0) {
        EXPECT_STREQ("/usr/bin/growisofs", config->getActiveValue("growisofsPath").cText());
    } else if (access("/usr/local/bin/growisofs", F_OK) == 0) {
        EXPECT_STREQ("/usr/local/bin/growisofs", config->getActiveValue("growisofsPath").cText());
    }
}

TEST(ConfigAccess, TheConfigurationPathsFollowTheEnvironmentAndTheFileName)
{
    ConfigSandbox box;
    // Both trailing slashes are dropped, which leaves /srv/pyx/conf. Cutting its last part gives
    // the folder /srv/pyx, in which the accounts, greeting, password and other files are expected.
    setenv("PyxserverConfig", "/srv/pyx/conf//", 1);
    std::unique_ptr<Config> fromEnvironment(ConfigTestAccess::build(""));
    EXPECT_STREQ("/srv/pyx/conf", fromEnvironment->getConfigFile().cText());
    EXPECT_STREQ("/srv/pyx", fromEnvironment->getConfigDir().cText());
    EXPECT_STREQ("/srv/pyx/accounts", fromEnvironment->getAccountsFile().cText());
    EXPECT_STREQ("/srv/pyx/greeting", fromEnvironment->getGreetingFile().cText());
    EXPECT_STREQ("/srv/pyx/waitForCD", fromEnvironment->getWaitForCDFile().cText());
    EXPECT_STREQ("/srv/pyx/password", fromEnvironment->getPasswordFile().cText());
    EXPECT_STREQ(
        "/srv/pyx/default_files", fromEnvironment->getActiveValue("defaultFilesDir").cText());

    // A file name passed in replaces only the configuration file; the folder still follows the
    // environment.
    std::unique_ptr<Config> named(ConfigTestAccess::build("/tmp/other.conf"));
    EXPECT_STREQ("/tmp/other.conf", named->getConfigFile().cText());
    EXPECT_STREQ("/srv/pyx", named->getConfigDir().cText());

    unsetenv("PyxserverConfig");
    std::unique_ptr<Config> plain(ConfigTestAccess::build(""));
    EXPECT_STREQ("/etc/Pyxserver/config", plain->getConfigFile().cText());
    EXPECT_STREQ("/etc/Pyxserver/password", plain->getPasswordFile().cText());
    // A name without any slash has no folder part, and the folder then becomes "/", not an empty
    // text.
    setenv("PyxserverConfig", "config", 1);
    std::unique_ptr<Config> relative(ConfigTestAccess::build(""));
    EXPECT_STREQ("/", relative->getConfigDir().cText());
}

TEST(ConfigAccess, AMissingServerUserFallsBackToUserZero)
{
    ConfigSandbox box;
    std::unique_ptr<Config> config(ConfigTestAccess::build(""));
    if (access("/etc/passwd", R_OK) != 0)
        GTEST_SKIP() << "no /etc/passwd";
    std::ifstream passwd("/etc/passwd");
    std::string all((std::istreambuf_iterator<char>(passwd)), std::istreambuf_iterator<char>());
    // The first search finds the user on any line but the first, the second only at the very start
    // of the file. Both tie the name to the start of a line, so a longer name that merely ends in
    // pyxserve does not match.
    if (all.find("\npyxserve:") != std::string::npos || all.rfind("pyxserve:", 0) == 0)
        GTEST_SKIP() << "the user pyxserve exists here";
    EXPECT_EQ(0u, config->getUid());
    EXPECT_STREQ("root", config->getUserName().cText());
}

TEST(ConfigAccess, TheErrorRecordKeepsTheHigherPriority)
{
    ConfigSandbox box;
    std::unique_ptr<Config> c(ConfigTestAccess::build(""));
    ConfigErrorRecord& errors = ConfigErrorRecord::instance();
    errors.setError(ConfigErrorRecord::NotePriority, String("Reload config pending"),
        String("Close all connections to Pyxserver!"));
    EXPECT_FALSE(errors.errorRecorded());
    EXPECT_EQ(95, errors.getErrorCount());
    errors.setError(ConfigErrorRecord::NotePriority, String("another note"), String(""));
    EXPECT_STREQ("Reload config pending", errors.getFirstError().cText());
    // A line error replaces the note and leaves its help alone.
    const char text[] = "verify=yes\nportNo=8x\n";
    ConfigTestAccess::readText(*c, text, sizeof text - 1, "/x/config", true);
    EXPECT_TRUE(errors.errorRecorded());
    EXPECT_STREQ("Error in /x/config: line 1: \"verify=yes\": invalid boolean",
        errors.getFirstError().cText());
    EXPECT_STREQ("Close all connections to Pyxserver!", errors.getFirstErrorHelp().cText());
    errors.setError(
        ConfigErrorRecord::ErrorPriority, String("later"), String("/config/tools.html"));
    EXPECT_STREQ("Error in /x/config: line 1: \"verify=yes\": invalid boolean",
        errors.getFirstError().cText());
    errors.clearError();
    EXPECT_EQ(0, errors.getErrorCount());
    EXPECT_STREQ("", errors.getFirstError().cText());
    EXPECT_STREQ("", errors.getFirstErrorHelp().cText());
    errors.setError(
        ConfigErrorRecord::ErrorPriority, String("spoolDir /x does not exist"), String(""));
    EXPECT_TRUE(errors.errorRecorded());
}

TEST(ConfigAccess, CommitsMoveValuesBetweenTheSlots)
{
    ConfigSandbox box;
    std::unique_ptr<Config> c(ConfigTestAccess::build(""));
    const char text[] = "portNo=4000\nverify=off\n";
    ConfigTestAccess::readText(*c, text, sizeof text - 1, "/x/config", true);
    // Read but not yet active.
    EXPECT_EQ(12411, c->getActiveInt("portNo"));
    c->setFileInt("gracetime", 2);
    c->commitFileValues();
    EXPECT_EQ(4000, c->getActiveInt("portNo"));
    EXPECT_EQ(2, c->getActiveInt("gracetime"));
    EditorValues& editor = EditorValues::instance();
    EXPECT_TRUE(editor.getBoolean("verify"));
    editor.setMessage("password", String("<font color=\"#FF0000\">Do not match</font>"));
    editor.startFrom(*c);
    EXPECT_FALSE(editor.getBoolean("verify"));
    EXPECT_STREQ("", editor.getMessage("password").cText());

    editor.setValue("verify", "ON");
    editor.setValue("password", "typed");
    editor.setValue("portNo", "4001");
    editor.toFileValues(*c);
    EXPECT_STREQ("on", c->getValueText("verify", ConfigItem::FileSlot).cText());
    EXPECT_STREQ("4001", c->getValueText("portNo", ConfigItem::FileSlot).cText());
    EXPECT_STREQ("", c->getValueText("password", ConfigItem::FileSlot).cText());

    EXPECT_EQ(16, c->ensureIntegerItem("device.X-1.CD", 16));
    c->setFileInt("device.X-1.CD", 8);
    EXPECT_EQ(16, c->ensureIntegerItem("device.X-1.CD", 4));
    EXPECT_EQ(75, c->getItemCount());
}

TEST(ConfigAccess, TheActiveValuesAreLoggedWithoutThePassword)
{
    ConfigSandbox box;
    std::unique_ptr<Config> c(ConfigTestAccess::build(""));
    EditorValues::instance().setValue("password", "secret");
    EditorValues::instance().toFileValues(*c);
    const char text[] = "password=hidden\n";
    ConfigTestAccess::readText(*c, text, sizeof text - 1, "/x/config", false);
    c->commitFileValues();
    Log::instance().configure(5, "", false, box.path("log").c_str());
    c->logActiveValues();
    std::string log = box.logText();
    EXPECT_EQ(73, countOf(log, " L5 \""));
    EXPECT_EQ(1, countOf(log, "\"portNo\" \"12411\""));
    EXPECT_EQ(1, countOf(log, "\"verify\" \"true\""));
    EXPECT_EQ(0, countOf(log, "hidden"));
    EXPECT_EQ(0, countOf(log, "\"password\""));
}
