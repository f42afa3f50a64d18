// The reload: its steps in a machine room of fake tools, the error record, and the
// failures that stop it.
#include "checks/ConfigReload.h"
#include "config/CheckResults.h"
#include "config/Config.h"

#include "ReloadSandbox.h"
#include "checks/ToolChecks.h"
#include "config/ConfigErrorRecord.h"
#include "tools/ToolRun.h"
#include "queues/WriterTable.h"

#include <chrono>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Runs whole reloads against a sandbox of fake tools, then looks at the error record in Config,
// the active values, the log and the writer table. A test loads a room, may change the file or the
// folders, and calls run, which reports problems through the error record that the tests read
// afterwards. Config and WriterTable are single instances shared by the tests, so TearDown empties
// the table. The fixture has the same name as the class under test, which is why the calls are
// written with a leading "::".
class ConfigReload : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so no test below needs its own check
        // for root.
        if (geteuid() != 0)
            GTEST_SKIP()
                << "the reload checks want root (run-as-root tools without set-user-id copies)";
    }
    void TearDown() override { WriterTable::instance().clear(); }
};

TEST_F(ConfigReload, MachineRoomPassesAndFillsTheWriterTable)
{
    ReloadSandbox box;
    box.loadRoom({"gracetime 5"});
    Config& config = Config::instance();
    ::ConfigReload::run(config);
    EXPECT_FALSE(ConfigErrorRecord::instance().errorRecorded())
        << ConfigErrorRecord::instance().getFirstError().cText();
    EXPECT_STREQ("", ConfigErrorRecord::instance().getFirstError().cText());
    std::string log = box.read("log/log");
    EXPECT_NE(std::string::npos, log.find("Config::reload() started"));
    EXPECT_NE(std::string::npos, log.find("writers = 2"));
    EXPECT_NE(std::string::npos, log.find("\"logLevel\" \"5\""));
    EXPECT_EQ(std::string::npos, log.find("\"password\""));
    WriterTable& table = WriterTable::instance();
    ASSERT_EQ(2, table.getNumWriters());
    EXPECT_STREQ("0,0,0", table.getEntry(0).devArg.cText());
    EXPECT_STREQ("LITEON DVD-ROM LTD163", table.getEntry(0).typeName.cText());
    EXPECT_STREQ("PLEXTOR CD-R   PX-W1610A", table.getEntry(1).typeName.cText());
    EXPECT_EQ(box.path("spool") + "/cdimage1.iso", table.getEntry(1).imageFile.cText());
    EXPECT_EQ(8, CheckResults::instance().getMaxWriteSpeed());
    EXPECT_TRUE(CheckResults::instance().getCdReaderAvailable());
    EXPECT_EQ(2, CheckResults::instance().getNumWriters());
    EXPECT_EQ(2, config.getActiveInt("gracetime"));
    EXPECT_STREQ("Cdrecord 2.01",
        CheckResults::instance().getToolVersion(CheckResults::CdrecordVersion).cText());
    EXPECT_STREQ("mkisofs 2.01",
        CheckResults::instance().getToolVersion(CheckResults::MkisofsVersion).cText());
    EXPECT_STREQ(
        "7.1", CheckResults::instance().getToolVersion(CheckResults::GrowisofsVersion).cText());
    EXPECT_STREQ(
        "1.31.2", CheckResults::instance().getToolVersion(CheckResults::Mpg123Version).cText());
    EXPECT_STREQ("from vorbis-tools 1.4.2",
        CheckResults::instance().getToolVersion(CheckResults::Ogg123Version).cText());
    EXPECT_STREQ(
        "14.4.2", CheckResults::instance().getToolVersion(CheckResults::SoxVersion).cText());
}

TEST_F(ConfigReload, MissingSpoolDirIsRecordedUntilItExists)
{
    ReloadSandbox box;
    box.loadRoom({"spoolDir " + box.path("nospool")});
    Config& config = Config::instance();
    ::ConfigReload::run(config);
    EXPECT_TRUE(ConfigErrorRecord::instance().errorRecorded());
    EXPECT_EQ("spoolDir " + box.path("nospool") + " does not exist",
        ConfigErrorRecord::instance().getFirstError().cText());
    EXPECT_NE(std::string::npos,
        box.read("log/log").find("reload(): spoolDir " + box.path("nospool") + " does not exist"));
    EXPECT_EQ(0, WriterTable::instance().getNumWriters());
    mkdir(box.path("nospool").c_str(), 0755);
    ::ConfigReload::run(config);
    EXPECT_FALSE(ConfigErrorRecord::instance().errorRecorded())
        << ConfigErrorRecord::instance().getFirstError().cText();
    EXPECT_EQ(2, WriterTable::instance().getNumWriters());
}

TEST_F(ConfigReload, FirstProblemIsRecordedAndStopsTheReload)
{
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::vector<std::string> root;
        std::string message; // "@" stands for the sandbox root
        std::string page;
    } cases[] = {
        {"missing tool", {"soxPath /nonexistent/sox"}, {"user root", "group root"},
            "The tool sox (/nonexistent/sox) does not exist", "/config/tools.html"},
        {"missing tool without audio support", {"soxPath /nonexistent/sox", "audioCDSupport off"},
            {"user root", "group root"}, "", ""},
        {"bad line first, then a missing tool", {"defaultSpeed 8x", "soxPath /nonexistent/sox"},
            {"user root", "group root"},
            "Error in @/etc/config: line 18: \"defaultSpeed=8x\": invalid integer <8x>", ""},
        {"ogg123 1.0rc", {"ogg123Path @/bin/ogg-rc"}, {"user root", "group root"},
            "ogg123 1.0rc3 does not work with Ferrule. Get 1.0!", "/config/error/ogg123.html"},
        {"missing mkisofs", {"mkisofsInternalPath /nonexistent/mkisofs"},
            {"user root", "group root"}, "The tool mkisofs (/nonexistent/mkisofs) does not exist",
            "/config/tools.html"},
        {"scan finds nothing", {"cdrecordSimulationPath @/bin/noscan"}, {"user root", "group root"},
            "Cannot autodetect a writer.",
            "Install a CD- or DVD-writer or try the <a href=\"/config/general.html\">simulation "
            "mode</h3></a>!"},
        {"two problems: only the first",
            {"logDir /nonexistent/logs", "spoolDir /nonexistent/spool"},
            {"user root", "group root"}, "logDir /nonexistent/logs does not exist", ""},
    };
    for (const Case& c : cases) {
        ReloadSandbox box;
        box.fakeTool("ogg-rc", {{"--version", {"ogg123 1.0rc3\n", 0}}});
        box.fakeTool("noscan", {{"-version", {"Cdrecord 2.01 (sim)\n", 0}}});
        std::vector<std::string> extra;
        for (std::string l : c.extra) {
            size_t at = l.find('@');
            if (at != std::string::npos)
                l.replace(at, 1, box.path("").substr(0, box.path("").size() - 1));
            extra.push_back(l);
        }
        box.loadRoom(extra, c.root);
        Config& config = Config::instance();
        ::ConfigReload::run(config);
        std::string message = c.message;
        size_t at = message.find('@');
        if (at != std::string::npos)
            message.replace(at, 1, box.path("").substr(0, box.path("").size() - 1));
        EXPECT_EQ(message, ConfigErrorRecord::instance().getFirstError().cText()) << c.name;
        if (!c.page.empty()) {
            EXPECT_EQ(c.page, ConfigErrorRecord::instance().getFirstErrorHelp().cText()) << c.name;
        }
        EXPECT_EQ(!message.empty(), ConfigErrorRecord::instance().errorRecorded()) << c.name;
    }
}

TEST_F(ConfigReload, AfterAFailedReloadTheFileValuesAreActive)
{
    ReloadSandbox box;
    box.loadRoom({"portNo 12000"});
    box.rewrite({"portNo 12345", "soxPath /nonexistent/sox"});
    Config& config = Config::instance();
    ::ConfigReload::run(config);
    EXPECT_TRUE(ConfigErrorRecord::instance().errorRecorded());
    EXPECT_EQ(12345, config.getActiveInt("portNo"));
}

TEST_F(ConfigReload, PendingNoteIsClearedButNotAnError)
{
    ReloadSandbox box;
    box.loadRoom();
    Config& config = Config::instance();
    ConfigErrorRecord::instance().setError(
        ConfigErrorRecord::NotePriority, String("Reload config pending"), String(""));
    EXPECT_FALSE(ConfigErrorRecord::instance().errorRecorded());
    ::ConfigReload::run(config);
    EXPECT_EQ(0, ConfigErrorRecord::instance().getErrorCount());
    EXPECT_STREQ("", ConfigErrorRecord::instance().getFirstError().cText());
}

TEST_F(ConfigReload, ForeignIdentityIsRefusedWithTheRestartHint)
{
    struct passwd* nobody = getpwnam("nobody");
    struct group* nogroup = getgrnam("nogroup");
    if (!nobody || !nogroup)
        GTEST_SKIP() << "needs the user nobody and the group nogroup";
    ReloadSandbox box;
    box.loadRoom({}, {"user nobody", "group nogroup"});
    Config& config = Config::instance();
    ::ConfigReload::run(config);
    EXPECT_STREQ("Cannot set user \"nobody\" and group \"nogroup\"",
        ConfigErrorRecord::instance().getFirstError().cText());
    EXPECT_STREQ("Restart Pyxserver as root by [/etc/init.d/Pyxserver restart]",
        ConfigErrorRecord::instance().getFirstErrorHelp().cText());
}

TEST_F(ConfigReload, HangingToolEndsTheReloadWithTimeout)
{
    ReloadSandbox box;
    box.write("bin/hang", "#!/bin/sh\nsleep 30\n");
    chmod(box.path("bin/hang").c_str(), 0755);
    box.loadRoom({"soxPath " + box.path("bin/hang")});
    ToolRun::setLimit(1);
    auto t = std::chrono::steady_clock::now();
    ::ConfigReload::run(Config::instance());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    ToolRun::setLimit(0);
    EXPECT_STREQ("timeout", ConfigErrorRecord::instance().getFirstError().cText());
    // The limit ended it, not the tool's own 30 seconds (with room for a loaded machine).
    EXPECT_LT(seconds, 20);
}

} // namespace
