// The configuration editor: form controls, speed lists, the speed table, the item
// messages, and submitted forms against the file they may or may not change.
#include "config/CheckResults.h"
#include "config/ConfigErrorRecord.h"
#include "config/EditorValues.h"
#include "pages/ConfigEditor.h"

#include "pages/PasswordGuard.h"
#include "foundation/Clock.h"
#include "queues/WriterEntry.h"
#include "queues/WriterTable.h"

#include "../config/ConfigSandbox.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>

namespace {

// Checks the HTML that the configuration editor builds and what its form handler does to a
// configuration file in a sandbox. Each test creates an EditorSandbox, which loads the file, fills
// the editor values, sets the password, publishes one writer and swaps in a counted pause and a
// fixed clock; its destructor takes the swapped parts out again, since they are shared by the
// whole process. Forms go in through submit, which turns a thrown error into text, and the tests
// then compare that text, the password item's message, the file's bytes and the number of pauses.
const char* const Password = "adminpw";
// The drive's configuration key. A dot and a medium name are appended to get a speed item, such as
// the one ending in .CD-R.
const std::string Drive = "device.PLEXTORCD-RPX-W1610A-1";
// Must stand below Drive, because objects of one source file are initialised in the order they are
// defined. The comment lines are there to show that a save leaves them in place.
const std::string File =
    "# the admin's file\nverify=on\n# speeds\n" + Drive + ".CD=16\n" + Drive + ".CD-R=8\n";

std::atomic<int> pauses{0};
// Stands in for the guard's real pause, so a failed check costs the test no time but can still be
// counted.
void countPause()
{
    pauses++;
}

// Time stands still until a test moves when, so failures age by an exact number of seconds.
class FixedClock : public Clock {
public:
    time_t now() const override { return when; }
    time_t when = 1700000000;
};

// A loaded configuration with File, the administrator password Password, one writer
// in the writer table, and the pause of failed checks counted instead of waited.
class EditorSandbox : public ConfigSandbox {
public:
    // The file has to be written before load reads it. The guard's failures are forgotten here
    // because an earlier test may have left some for the same peer.
    EditorSandbox()
    {
        write("etc/config", File);
        load();
        Config& config = Config::instance();
        EditorValues::instance().startFrom(config);
        config.setPassword(Password);
        // Gives each medium type an item to hold its speed. The 0 is only for items that are
        // missing: CD-R keeps the 8 from the file, as the speed list test shows.
        for (const char* type : WriterEntry::mediumTypeNames)
            config.ensureIntegerItem((Drive + "." + type).c_str(), 0);
        WriterEntry e;
        e.configKey = Drive.c_str();
        e.typeName = "PLEXTOR <CD-R> PX-W1610A";
        // Without a write speed the speed table would leave this drive out.
        e.maxSpeed[WriterEntry::CD_R] = 16; // a writer
        WriterTable::instance().publish(&e, 1, true, 8);
        pauses = 0;
        PasswordGuard::instance().forget();
        PasswordGuard::instance().setPause(countPause);
        Clock::install(&clock);
    }
    ~EditorSandbox()
    {
        // The installed clock is a member of this object, so it must be taken out before the
        // object is gone.
        Clock::install(nullptr);
        PasswordGuard::instance().setPause(nullptr);
        PasswordGuard::instance().forget();
        WriterTable::instance().clear();
    }
    FixedClock clock;
};

// Returns the error's text, or "" when the form was accepted. The peer matters because failed
// passwords are counted for each peer separately.
std::string submit(const std::vector<std::string>& lines, const std::string& peer = "127.0.0.1")
{
    return thrown([&] { ConfigEditor::handleConfigForm(lines, peer); });
}

// Errors of other items are shown here too, with the item's name in front, such as "verify:
// invalid boolean".
std::string passwordMessage()
{
    return EditorValues::instance().getMessage("password").cText();
}

} // namespace

TEST(ConfigEditor, CheckBoxesShowTheEditorValue)
{
    EditorSandbox box;
    // A browser sends nothing for an unticked box, so the hidden field in front supplies the
    // "off". A ticked box sends both, first off and then on, so the hidden field has to come
    // first.
    EXPECT_EQ("<input type=\"hidden\" name=\"verify\" value=\"off\"><input type=\"checkbox\" "
              "name=\"verify\""
              " value=\"on\" checked=\"checked\">",
        ConfigEditor::getEditorBoolean("verify"));
    EditorValues::instance().setValue("verify", "off");
    EXPECT_EQ("<input type=\"hidden\" name=\"verify\" value=\"off\"><input type=\"checkbox\" "
              "name=\"verify\""
              " value=\"on\">",
        ConfigEditor::getEditorBoolean("verify"));
    Log::instance().configure(5, "", false, box.path("log").c_str());
    CheckResults::instance().setMkisofsWithUTF8(true);
    EXPECT_NE(std::string::npos, ConfigEditor::getEditorBoolean("useUTF8").find("checked"));
    EXPECT_EQ(1, countOf(box.logText(), "mkisofsWithUTF8=1"));
    // An item that exists but is not a boolean gives a different error from a name that does not
    // exist.
    EXPECT_EQ("invalid item in getEditorBoolean",
        thrown([] { ConfigEditor::getEditorBoolean("portNo"); }));
    EXPECT_EQ("noSuch does not exist", thrown([] { ConfigEditor::getEditorBoolean("noSuch"); }));
}

TEST(ConfigEditor, SpeedListsOfferWhatTheMediumCanDo)
{
    // The sandbox's drive has a CD-R speed of 16, yet its list is expected to run to 64: the range
    // follows the medium and not the drive.
    struct Case {
        const char* medium;
        const char* speeds; // the offered values after "-"
    } cases[] = {
        {"CD-R", "1 2 4 6 8 10 12 14 16 20 24 28 32 36 40 44 48 52 56 60 64"},
        {"DVD", "1 2 4 6 8 10 12 14 16 20 24 28 32"},
        {"DVD+R", "1 2 4 6 8"},
        {"DVD-RW", "1 2 4 6 8"},
    };
    EditorSandbox box;
    WriterEntry writer = WriterTable::instance().getEntry(0);
    Config::instance().ensureIntegerItem((Drive + ".DVD").c_str(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.medium);
        Config::instance().ensureIntegerItem((Drive + "." + c.medium).c_str(), 0);
        std::string list = ConfigEditor::speedSelect(writer, c.medium);
        std::string speeds;
        // The searched text, with its leading space and opening quote, is 8 characters long, so at
        // + 8 is where the value starts and the next quote ends it. For an option of 16 this cuts
        // out "16".
        for (size_t at = list.find(" value=\""); at != std::string::npos;
             at = list.find(" value=\"", at + 1)) {
            std::string v = list.substr(at + 8, list.find('"', at + 8) - at - 8);
            // 0 is the value of the "-" option, which is no speed.
            if (v != "0")
                speeds += (speeds.empty() ? "" : " ") + v;
        }
        EXPECT_EQ(c.speeds, speeds);
    }
    EXPECT_EQ("<select name=\"" + Drive +
            ".DVD+R\" size=\"1\"><option value=\"0\">-</option>"
            "<option value=\"1\">1x</option><option value=\"2\">2x</option><option "
            "value=\"4\">4x</option>"
            "<option value=\"6\">6x</option><option value=\"8\">8x</option></select>\n",
        ConfigEditor::speedSelect(writer, "DVD+R"));
    // The file's CD-R=8 is preselected, although the loop above asked for that item again with a
    // default of 0.
    EXPECT_NE(std::string::npos,
        ConfigEditor::speedSelect(writer, "CD-R").find("<option selected value=\"8\">8x"));
    // No items exist under this key, so the list has no current speed to read and the call must
    // throw.
    writer.configKey = "device.none-1";
    EXPECT_EQ("Integer expected", thrown([&] { ConfigEditor::speedSelect(writer, "CD"); }));
}

TEST(ConfigEditor, TheSpeedTableHasARowPerDriveWithItsNameEscaped)
{
    EditorSandbox box;
    std::string table = ConfigEditor::speedTable();
    // The i18n marker is expected as it stands: the table comes back untranslated.
    const std::string cell = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
    EXPECT_EQ(0u,
        table.find("<tr>" + cell + "1</td>" + cell + "PLEXTOR &lt;CD-R&gt; PX-W1610A</td>" + cell +
            "<select name=\"" + Drive + ".CD\""));
    EXPECT_EQ(8, countOf(table, "<select "));
    // "</tr>" is 5 characters long, so this says that nothing follows the last row.
    EXPECT_EQ(table.size() - 5, table.rfind("</tr>"));

    // A reader before it writes nothing: it has no row, the writer keeps its number.
    WriterEntry both[2];
    both[0].configKey = "device.PYXSIMCD-ROM-0";
    both[0].typeName = "PYXSIM CD-ROM";
    // A speed under CD alone does not make a drive a writer, whereas the 16 under CD_R in the
    // sandbox does.
    both[0].maxSpeed[WriterEntry::CD] = 48;
    both[1] = WriterTable::instance().getEntry(0);
    WriterTable::instance().publish(both, 2, true, 8);
    table = ConfigEditor::speedTable();
    EXPECT_EQ(
        0u, table.find("<tr>" + cell + "2</td>" + cell + "PLEXTOR &lt;CD-R&gt; PX-W1610A</td>"));
    EXPECT_EQ(std::string::npos, table.find("CD-ROM"));
    EXPECT_EQ(8, countOf(table, "<select "));
}

TEST(ConfigEditor, MessagesGoWhereTheirMarkerIs)
{
    EditorSandbox box;
    // The message is inserted as HTML without escaping, so whoever sets one must escape foreign
    // text first. Markers without a message, for an item or for an unknown name, are simply
    // removed.
    EditorValues::instance().setMessage("password", String("<b>note</b>"));
    std::string page =
        "a<!-- message password -->b<!-- message verify -->c<!-- message nothing -->d";
    ConfigEditor::insertMessages(page);
    EXPECT_EQ("a<b>note</b>bcd", page);
}

TEST(ConfigEditor, FormsChangeTheFileOnlyWithTheRightPasswordAndGoodValues)
{
    // The thrown error holds the value as typed, while the message holds it escaped for HTML.
    // 4294967280 is 16 below 2 to the power of 32, so cut to 32 bits it would turn into -16. The
    // strings with a NUL are built with an explicit length, 12 and 9 bytes, because they would
    // otherwise end at the NUL.
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* error; // "" when the form is saved
        const char* message; // the password item's message afterwards
        const char* verify; // the file's verify line afterwards
        // Only a failed password check costs a pause. A bad value sent with the right password
        // costs none.
        int pauses;
    } cases[] = {
        {"unticked box saved", {"verify=off", "password=adminpw"}, "", "", "verify=off", 0},
        {"blanks and unknown names",
            {" verify = on", "noSuchItem=1", "nameOnly", "password=adminpw"}, "", "", "verify=on",
            0},
        {"wrong password", {"verify=off", "password=adminpx"}, "Invalid password",
            "<font color=\"#FF0000\">Invalid password</font>", "verify=on", 1},
        {"no password", {"verify=off"}, "Invalid password",
            "<font color=\"#FF0000\">Invalid password</font>", "verify=on", 1},
        {"bad boolean", {"verify=yes", "password=adminpw"}, "invalid boolean",
            "<font color=\"#FF0000\">verify: invalid boolean</font>", "verify=on", 0},
        {"bad integer", {"portNo=8x", "password=adminpw"}, "invalid integer <8x>",
            "<font color=\"#FF0000\">portNo: invalid integer &lt;8x&gt;</font>", "verify=on", 0},
        {"integer that would wrap", {"maxOpenConnections=4294967280", "password=adminpw"},
            "invalid integer <4294967280>",
            "<font color=\"#FF0000\">maxOpenConnections: invalid integer &lt;4294967280&gt;</font>",
            "verify=on", 0},
        {"integer out of its range", {"maxOpenConnections=0", "password=adminpw"},
            "invalid integer <0>",
            "<font color=\"#FF0000\">maxOpenConnections: invalid integer &lt;0&gt;</font>",
            "verify=on", 0},
        {"NUL in a name is no item", {std::string("verify\0x=off", 12), "password=adminpw"}, "", "",
            "verify=on", 0},
        {"NUL in a value", {std::string("debug=a\0b", 9), "password=adminpw"},
            "invalid value of debug", "", "verify=on", 0},
        {"value too long for a line", {"debug=" + std::string(1100, 'x'), "password=adminpw"},
            "invalid value of debug", "", "verify=on", 0},
        {"new passwords differ",
            {"verify=off", "password=adminpw", "newPassword=a1", "newPassword2=a2"}, "Do not match",
            "<font color=\"#FF0000\">Do not match</font>", "verify=on", 0},
        {"junk", {std::string(65536, '%')}, "Invalid password",
            "<font color=\"#FF0000\">Invalid password</font>", "verify=on", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each case, since a saved form changes the file, the values and the
        // error record.
        EditorSandbox box;
        Config& config = Config::instance();
        EXPECT_EQ(c.error, submit(c.lines));
        EXPECT_EQ(c.message, passwordMessage());
        EXPECT_EQ(c.pauses, pauses.load());
        // The whole file is compared, so a save may touch nothing but the verify line; comments,
        // order and speeds have to survive.
        std::string expected = File;
        expected.replace(expected.find("verify=on"), 9, c.verify);
        EXPECT_EQ(expected, box.read("etc/config"));
        // A saved form leaves a note that a reload is pending, while a refused one leaves the
        // record empty.
        EXPECT_EQ(c.error[0] ? "" : "Reload config pending",
            std::string(ConfigErrorRecord::instance().getFirstError().cText()));
        EXPECT_EQ(c.error[0] ? 0 : 95, ConfigErrorRecord::instance().getErrorCount());
        // No case may change the password, not even the one whose two new passwords differ.
        EXPECT_TRUE(config.checkPassword(Password));
    }
}

TEST(ConfigEditor, DriveSpeedsAndProgramsGoIntoTheirLines)
{
    EditorSandbox box;
    // Three outcomes in one form: CD keeps its line with the new value 0, the CD-R line
    // disappears, and cdrdao, which had no line yet, gets one at the end.
    EXPECT_EQ("", submit({Drive + ".CD=0", Drive + ".CD-R=0", "cdrdao=off", "password=adminpw"}));
    EXPECT_EQ("# the admin's file\nverify=on\n# speeds\n" + Drive + ".CD=0\ncdrdao=off\n",
        box.read("etc/config"));
}

TEST(ConfigEditor, EqualNewPasswordsAreStoredAndKeptInTheForm)
{
    EditorSandbox box;
    Config& config = Config::instance();
    EXPECT_EQ("", submit({"password=adminpw", "newPassword=n3w pass", "newPassword2=n3w pass"}));
    EXPECT_TRUE(config.checkPassword("n3w pass"));
    EXPECT_FALSE(config.checkPassword(Password));
    // The form now holds the new password, so the next submission from it passes the check.
    EXPECT_STREQ("n3w pass", EditorValues::instance().getValueText("password").cText());
    struct stat st;
    ASSERT_EQ(0, stat(config.getPasswordFile().cText(), &st));
    // Only the owner may read or write the password file. The mask drops the file type but keeps
    // the setuid, setgid and sticky bits, which must be clear too.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    // The password lives in a file of its own, so the configuration file stays byte for byte the
    // same.
    EXPECT_EQ(File, box.read("etc/config"));
    // Empty new fields leave the password as it is.
    EXPECT_EQ("", submit({"password=n3w pass", "newPassword=", "newPassword2="}));
    EXPECT_TRUE(config.checkPassword("n3w pass"));
}

TEST(ConfigEditor, TooManyFailuresFromOnePeerAreRefusedUnchecked)
{
    EditorSandbox box;
    for (int i = 0; i < PasswordGuard::MaxFailures; i++)
        EXPECT_EQ("Invalid password", submit({"password=guess" + std::to_string(i)}, "10.0.0.9"));
    // The password is right this time but the peer has used up its failures, so the answer is the
    // same as for a wrong one and nothing is saved.
    EXPECT_EQ("Invalid password", submit({"verify=off", "password=adminpw"}, "10.0.0.9"));
    // The refused attempt costs a pause as well, hence one more than the allowed failures.
    EXPECT_EQ(PasswordGuard::MaxFailures + 1, pauses.load());
    EXPECT_EQ(File, box.read("etc/config"));
    // Another peer is checked; the first one again once its failures are a minute old.
    EXPECT_EQ("", submit({"password=adminpw"}, "10.0.0.8"));
    // The clock stood still during the guesses, so they all have the same age, and exactly one
    // window is enough to clear them.
    box.clock.when += PasswordGuard::WindowSeconds;
    EXPECT_EQ("", submit({"verify=off", "password=adminpw"}, "10.0.0.9"));
}

TEST(ConfigEditor, APauseDeferredByTheWebServerIsPaidOnceLater)
{
    EditorSandbox box;
    // Must exist before the form is submitted: from then on a failed check only records that a
    // pause is owed, and payOwed carries it out. The second payOwed finds nothing left to pay.
    PasswordGuard::Deferral deferred;
    EXPECT_EQ("Invalid password", submit({"password=guess"}));
    EXPECT_TRUE(deferred.owed());
    EXPECT_EQ(0, pauses.load()) << "no pause inside the form's handling";
    deferred.payOwed();
    deferred.payOwed();
    EXPECT_EQ(1, pauses.load());
    EXPECT_FALSE(deferred.owed());
    EXPECT_EQ("", submit({"password=adminpw"}));
    EXPECT_FALSE(deferred.owed()) << "a good password owes nothing";
}

TEST(ConfigEditor, ThePostLogLeavesOutThePasswords)
{
    EditorSandbox box;
    Log::instance().configure(5, "POST", false, box.path("log").c_str());
    // The password is wrong on purpose: a refused form is logged as well, and a mistyped password
    // must stay out of the log just like a right one.
    submit({"verify=off", "password=adminpx", "newPassword=s3cret1", "newPassword2=s3cret2"});
    std::string log = box.logText();
    EXPECT_EQ(1, countOf(log, "verify=off"));
    // The name of a password field may be logged, but not its value. The search for "s3cret" below
    // covers both new passwords at once.
    EXPECT_EQ(1, countOf(log, "newPassword2="));
    EXPECT_EQ(0, countOf(log, "adminpx"));
    EXPECT_EQ(0, countOf(log, "s3cret"));
}

TEST(ConfigEditor, TheListingIsTheConfigurationInForce)
{
    EditorSandbox box;
    std::string page = ConfigEditor::configurationPage();
    EXPECT_EQ(0u, page.find("<html>\n"));
    // The listing puts blanks around the equals sign, unlike the file's verify=on, and shows the
    // item once.
    EXPECT_EQ(1, countOf(page, "verify = on<br>\n"));
}
