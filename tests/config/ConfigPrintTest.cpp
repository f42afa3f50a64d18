// The configuration printed as the default configuration file, and the default
// greeting and wait-for-medium texts.
#include "config/CheckResults.h"
#include "config/Config.h"
#include "config/ConfigErrorRecord.h"

#include "ConfigSandbox.h"
#include "ConfigTestAccess.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

namespace {

// The default configuration file of a sandbox whose tools are all found where the
// environment points (so no installed tool changes the paths).
std::string expectedDefaultFile(
    const ConfigSandbox& box, const std::string& user, const std::string& group)
{
    // The load takes these folders from BINDIR and TOOLSDIR, which the sandbox has set, so the two
    // prefixes in the text follow the environment of each test.
    std::string bin = box.path("bin/");
    std::string tools = box.path("tools/");
    // Compared as a whole, so the order of sections and items, the blank lines and the one
    // commented-out item count as much as the values. Only paths, user and group vary between
    // runs; the rest is fixed text.
    return "# Configuration of Pyxserver\n"
           "# See config.html for details\n\n"
           "\n# 1. Features\n\n"
           "audioCDSupport=on\ncdrdao=on\ncopySupport=on\nimageOnTheFly=on\nlaser=on\nMP3decoding="
           "on\n"
           "simulation=off\nuseUTF8=off\nverify=on\n"
           "\n# 2. Server\n\n"
           "group=" +
        group + "\nuser=" + user +
        "\nportNo=12411\nstatusPortNo=0\nmaxOpenConnections=10\nmaxConnectionsPerAddress="
        "0\nstopGraceSeconds=900\n"
        "\n# 3. Directories\n\n"
        "exportDir=" +
        box.path("EXPORTDIR") + "\njobDir=" + box.path("JOBDIR") + "\nlogDir=" + box.path("log") +
        "\nprojectsDir=" + box.path("PROJECTSDIR") + "\nspoolDir=" + box.path("SPOOLDIR") +
        "\n"
        "\n# 4. Cache\n\n"
        "maxMBytesInSpoolDir=4000\nmaxMBytesPerSession=800\nmaxOpenSessions=3\nreservedMBytes=10\n"
        "\n# 5. CD-ROM(s) and CD-writer(s)\n\n"
        "copyRetries=1\ndefaultSpeed=8\nmaxSpeed=1\nuseBurnFree=on\nwriterFailuresToPause=3\n"
        "\n# 6. Programs\n\n"
        "cdrdaoPath=" +
        tools + "cdrdao\ncdrecordPath=" + tools +
        "cdrecord\n"
        "dvd+rw-formatPath=" +
        bin + "dvd+rw-format\ndvd+rw-mediainfoPath=" + bin +
        "dvd+rw-mediainfo\n"
        "growisofsPath=" +
        bin + "growisofs\nmkisofsPath=" + tools +
        "mkisofs\n"
        "mpg123Path=/usr/bin/mpg123\nogg123Path=/usr/bin/ogg123\nsoxPath=/usr/bin/sox\n"
        "\n# 7. Options\n\n"
        "anonymousUse=on\ncdrecordArgs=\ndebug=\ndefaultFilesDir=" +
        box.path("etc/default_files") +
        "\n"
        "ejectOnDone=on\nejectOnReservation=on\n#eMailOnError=root@localhost\nlogLevel=1\n"
        "logoURL=http://@SERVER@:@PORT@/"
        "penguin.png\nmaxCopies=10\nmkisofsArgs=-disable-deep-relocation\n"
        "organization=unknown\nremoveSessions=off\nshowUsers=on\nwaitForCD=10\n";
}

// Creates just the three programs expected under bin/. The cdrdao, cdrecord and mkisofs paths are
// expected under tools/ although nothing is written there. Needs the sandbox to exist, as its
// constructor makes bin/.
void provideTools(const ConfigSandbox& box)
{
    for (const char* tool : {"dvd+rw-format", "dvd+rw-mediainfo", "growisofs"})
        box.write(std::string("bin/") + tool, "#!/bin/sh\n");
}

} // namespace

TEST(ConfigPrint, AMissingConfigFileIsWrittenWithTheDefaultsAndReadsBackCleanly)
{
    ConfigSandbox box;
    provideTools(box);
    box.load();
    Config& config = Config::instance();
    // User and group are taken from the loaded configuration, so for these two the comparison
    // shows only that file and getters agree.
    EXPECT_EQ(expectedDefaultFile(box, config.getUserName().cText(), config.getGroupName().cText()),
        box.read("etc/config"));
    struct stat st;
    ASSERT_EQ(0, stat(box.configFile().c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    EXPECT_STREQ("", ConfigErrorRecord::instance().getFirstError().cText());
    // The load that writes the file logs a single read of it.
    EXPECT_EQ(1, countOf(box.logText(), "Reading config file "));
}

TEST(ConfigPrint, AnEmptyConfigFileIsWrittenToo)
{
    ConfigSandbox box;
    provideTools(box);
    // Zero bytes count as missing. A file holding only a comment does not, as the last test shows
    // with "# kept".
    box.write("etc/config", "");
    box.load();
    Config& config = Config::instance();
    EXPECT_EQ(expectedDefaultFile(box, config.getUserName().cText(), config.getGroupName().cText()),
        box.read("etc/config"));
}

TEST(ConfigPrint, ThePrintShowsTheValuesInForce)
{
    ConfigSandbox box;
    box.write("etc/config",
        "DVDSupport=off\nportNo=4000\neMailOnError=ops@example.org\nsimulation=on\nlaser=off\n"
        "maxCopies=2\n");
    box.load();
    Config& config = Config::instance();
    // The file sets no maxSpeed, so the printed number must come from here: 24 in place of the 1
    // in the default file.
    CheckResults::instance().setMaxWriteSpeed(24);
    std::unique_ptr<String> text(config.printConfiguration(false));
    std::string t = text->cText();
    // The newlines on both sides make the match a whole line: maxSpeed=240 would not be counted.
    EXPECT_EQ(1, countOf(t, "\nmaxSpeed=24\n"));
    EXPECT_EQ(1, countOf(t, "\nportNo=4000\n"));
    EXPECT_EQ(1, countOf(t, "\neMailOnError=ops@example.org\n"));
    // Once the item has a value, its line loses the leading # it has in the default file.
    EXPECT_EQ(0, countOf(t, "#eMailOnError"));
    EXPECT_EQ(1, countOf(t, "\nlaser=off\n"));
    EXPECT_EQ(1, countOf(t, "\nmaxCopies=2\n"));
    // DVDSupport=off drops the lines of the DVD programs altogether instead of leaving them empty.
    EXPECT_EQ(0, countOf(t, "dvd+rw"));
    EXPECT_EQ(0, countOf(t, "growisofs"));
    // With simulation=on the cdrecord path moves from tools/ to the dummy in bin/, while mkisofs
    // keeps its usual path.
    EXPECT_EQ(1, countOf(t, "\ncdrecordPath=" + box.path("bin/cdrecord-dummy") + "\n"));
    EXPECT_EQ(1, countOf(t, "\nmkisofsPath=" + box.path("tools/mkisofs") + "\n"));
}

TEST(ConfigPrint, TheHtmlPageLeavesOutUserAndGroup)
{
    ConfigSandbox box;
    std::unique_ptr<Config> config(ConfigTestAccess::build(""));
    std::unique_ptr<String> page(config->printConfiguration(true));
    std::string p = page->cText();
    // Searching backwards from position 0 can match only there, so this tests how the page begins.
    EXPECT_EQ(0u,
        p.rfind("<html>\n<head><title>Configuration of Pyxserver</title></head><body>\n\n"
                "<h1># Configuration of Pyxserver</h1>\n\n<h2># 1. Features</h2>\n"
                "audioCDSupport = on<br>\n",
            0));
    // In the file, group and user stand between this heading and portNo; finding the two adjacent
    // shows that both are left out.
    EXPECT_EQ(1, countOf(p, "<h2># 2. Server</h2>\nportNo = 12411<br>\n"));
    EXPECT_EQ(1, countOf(p, "#eMailOnError = root@localhost<br>\n"));
    EXPECT_EQ(0, countOf(p, "user = "));
    // 16 is the length of the closing text, 7 + 1 for each tag and its newline, so nothing may
    // follow it.
    EXPECT_EQ(p.size() - 16, p.rfind("</body>\n</html>\n"));
}

TEST(ConfigPrint, TheHtmlPageEscapesTheValuesOfTheFile)
{
    ConfigSandbox box;
    box.write("etc/config", "organization=<b>R&D</b>\nmkisofsArgs=-V \"x\"\n");
    box.load();
    std::unique_ptr<String> page(Config::instance().printConfiguration(true));
    std::string p = page->cText();
    // Each character is escaped exactly once: a second pass would turn &lt; into &amp;lt;.
    EXPECT_EQ(1, countOf(p, "organization = &lt;b&gt;R&amp;D&lt;/b&gt;<br>\n"));
    EXPECT_EQ(1, countOf(p, "mkisofsArgs = -V &quot;x&quot;<br>\n"));
}

TEST(ConfigPrint, TheMessageFilesGetTheirDefaultTexts)
{
    ConfigSandbox box;
    box.write("etc/config", "portNo=4000\n");
    // One message file is empty and the other, greeting, is absent; both must get their default
    // text.
    box.write("etc/waitForCD", "");
    box.load();
    EXPECT_EQ(
        "Welcome to Pyxserver.\n\nThis is the contents of " + box.path("etc/greeting") + ".\n",
        box.read("etc/greeting"));
    // The $ names are stored as they stand, not replaced when the file is written.
    EXPECT_EQ(
        "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n"
        "Please insert a CD-R(W) and wait until it is ejected!\n\n"
        "This is the contents of " +
            box.path("etc/waitForCD") + ".\n",
        box.read("etc/waitForCD"));

    // Files with content are left alone.
    box.write("etc/greeting", "Hello.\n");
    box.write("etc/config", "# kept\n");
    // Reads again on the instance already loaded, after both files have been given content, so a
    // rewrite with defaults would show below.
    Config::instance().readConfigFiles();
    EXPECT_EQ("Hello.\n", box.read("etc/greeting"));
    EXPECT_EQ("# kept\n", box.read("etc/config"));
}
