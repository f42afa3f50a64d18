// Saving the edited configuration: fixture files paired with the exact file the save
// must leave, and the file's safety (mode, owner, no half-written file, failures).
#include "config/Config.h"
#include "config/ConfigFileEdit.h"

#include "ConfigSandbox.h"
#include "config/EditorValues.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <sys/stat.h>

namespace {

const std::string Fixtures = std::string(PYX_CONFIG_FIXTURES) + "/save/";

struct Edit {
    const char* item;
    const char* value; // as a form sends it
};

struct SaveCase {
    const char* fixture; // fixture + ".conf" before, fixture + ".expected" after
    bool withRoot; // fixture + ".root" is the root file
    Edit edits[3];
};

const SaveCase Cases[] = {
    // An unticked box goes into the line that set the item; other lines are normalised
    // only when they set an item.
    {"verify-line", false, {{"verify", "off"}}},
    // Appended when no line sets it and the value is not the default.
    {"verify-absent", false, {{"verify", "off"}}},
    // Left absent when it has its default.
    {"verify-default", false, {{"verify", "on"}}},
    // A commented "#verify=" line is replaced when no line sets it.
    {"verify-commented", false, {{"verify", "off"}}},
    // Names that begin with the same letters are other items.
    {"cdrdao", false, {{"cdrdao", "off"}}},
    // A per-drive speed of 0 removes its line, except the ".CD" one.
    {"device", false,
        {{"device.PLEXTORCD-RPX-W1610A-1.CD", "0"}, {"device.PLEXTORCD-RPX-W1610A-1.CD-R", "0"},
            {"device.PLEXTORCD-RPX-W1610A-1.CD-RW", "10"}}},
    // The line the reader takes for portNo, whatever its case and indentation.
    {"case-blanks", false, {{"portNo", "4800"}}},
    // What the root file sets is not copied into the main file.
    {"root-set", true, {}},
};

void applyEdits(Config& config, const Edit* edits, int n)
{
    for (int i = 0; i < n && edits[i].item; i++)
        EditorValues::instance().setValue(edits[i].item, edits[i].value);
    EditorValues::instance().toFileValues(config);
}

// Names of the entries of dir.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (struct dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    }
    if (d)
        closedir(d);
    return names;
}

} // namespace

TEST(ConfigSave, FixturesLeaveTheirExpectedFile)
{
    for (const SaveCase& c : Cases) {
        SCOPED_TRACE(c.fixture);
        ConfigSandbox box;
        box.write("etc/config", TempDir::readFile(Fixtures + c.fixture + ".conf"));
        if (c.withRoot)
            box.write("etc/config-root", TempDir::readFile(Fixtures + c.fixture + ".root"));
        box.load();
        Config& config = Config::instance();
        EditorValues::instance().startFrom(config); // as the reload after the load does
        applyEdits(config, c.edits, 3);
        config.saveConfigFile();
        EXPECT_EQ(TempDir::readFile(Fixtures + c.fixture + ".expected"), box.read("etc/config"));
    }
}

TEST(ConfigSave, GracetimeAndPasswordAreNeverWritten)
{
    ConfigSandbox box;
    box.write("etc/config", "gracetime=5\n#password=x\n");
    box.load();
    Config& config = Config::instance();
    config.setFileInt("gracetime", 3);
    EditorValues::instance().setValue("password", "secret");
    EditorValues::instance().setValue("portNo", "4800");
    EditorValues::instance().toFileValues(config);
    config.saveConfigFile();
    EXPECT_EQ("gracetime=5\n#password=x\nportNo=4800\n", box.read("etc/config"));
}

TEST(ConfigSave, TheFileKeepsItsModeAndNothingIsLeftBeside)
{
    ConfigSandbox box;
    box.write("etc/config", "portNo=12411\n");
    chmod(box.path("etc/config").c_str(), 0640);
    box.load();
    std::vector<std::string> before = entries(box.path("etc"));
    Config& config = Config::instance();
    EditorValues::instance().setValue("portNo", "4800");
    EditorValues::instance().toFileValues(config);
    config.saveConfigFile();
    struct stat st;
    ASSERT_EQ(0, stat(box.path("etc/config").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(before, entries(box.path("etc")));
    EXPECT_EQ("portNo=4800\n", box.read("etc/config"));
}

TEST(ConfigSave, ALinkInPlaceOfTheFileIsReplacedNotWrittenThrough)
{
    ConfigSandbox box;
    box.write("real-config", "portNo=12411\n");
    ASSERT_EQ(0, symlink(box.path("real-config").c_str(), box.path("etc/config").c_str()));
    box.load();
    Config& config = Config::instance();
    EditorValues::instance().setValue("portNo", "4800");
    EditorValues::instance().toFileValues(config);
    config.saveConfigFile();
    struct stat st;
    ASSERT_EQ(0, lstat(box.path("etc/config").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ("portNo=4800\n", box.read("etc/config"));
    EXPECT_EQ("portNo=12411\n", box.read("real-config"));
}

TEST(ConfigSave, FailuresNameTheFileAndLeaveItWhole)
{
    ConfigSandbox box;
    box.write("etc/config", "portNo=12411\n");
    box.load();
    Config& config = Config::instance();
    std::string file = box.path("etc/config");

    EditorValues::instance().setValue("debug", std::string(1100, 'x').c_str());
    EditorValues::instance().toFileValues(config);
    EXPECT_EQ("invalid value of debug", thrown([&] { config.saveConfigFile(); }));
    EXPECT_EQ("portNo=12411\n", box.read("etc/config"));

    EditorValues::instance().setValue("debug", "");
    EditorValues::instance().toFileValues(config);
    // A folder in which no new file can be made: the old file stays as it was.
    box.write("etc/config", "portNo=12411\n");
    ASSERT_EQ(0, rename(file.c_str(), box.path("config-aside").c_str()));
    ASSERT_EQ(0, mkdir(file.c_str(), 0755));
    EXPECT_EQ("Cannot open " + file, thrown([&] { config.saveConfigFile(); }));
    rmdir(file.c_str());
    EXPECT_EQ("Cannot open " + file, thrown([&] { config.saveConfigFile(); }));
}

TEST(ConfigSave, NamesSetAreTheNamesTheReaderSees)
{
    std::vector<std::string> expected = {"historyLength", "#x", "user"};
    EXPECT_EQ(
        expected, ConfigFileEdit::namesSet("historyLength 20\n# comment\n\n  #x=1\nuser=pyx"));
}
