// Printing the configuration (as the configuration file or as the editor's page) and
// writing the default configuration, greeting and wait-for-medium files.
#include "config/Config.h"

#include "config/CheckResults.h"
#include "config/ReplaceFile.h"
#include "foundation/Exception.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum RowKind {
    Section, // a section title
    Item, // the active value of the item
    ToolPath, // the path getToolPath gives for `tool`
    DvdToolPath, // the same, only when DVDSupport is on
    Setting, // a fixed setting or check result
    TextSetting, // a fixed setting printed in the file only
};

// The fixed settings and check results that are printed.
enum SettingKind {
    // Stands in rows whose kind is neither Setting nor TextSetting; settingText gives an empty
    // text for it.
    NoSetting,
    ImageOnTheFly,
    Laser,
    GroupName,
    UserName,
    StatusPortNo,
    MaxWriteSpeed,
    EMailOnError,
    MaxCopies,
    Organization,
    RemoveSessions,
    WaitForCD
};

// The kind decides which fields count: tool is read only for ToolPath and DvdToolPath, setting
// only for Setting and TextSetting. For an Item row, name is also the key its value is looked up
// by, so it must be the item's exact name.
struct Row {
    RowKind kind;
    const char* name;
    const char* tool;
    SettingKind setting;
};

// The order here is the order of the output, and a row belongs to the last Section above it. An
// item without a row is not printed, so a new item needs one here to appear in a default
// configuration file.
const Row Rows[] = {
    {Section, "# 1. Features", nullptr, NoSetting},
    {Item, "audioCDSupport", nullptr, NoSetting},
    {Item, "cdrdao", nullptr, NoSetting},
    {Item, "copySupport", nullptr, NoSetting},
    {Setting, "imageOnTheFly", nullptr, ImageOnTheFly},
    {Setting, "laser", nullptr, Laser},
    {Item, "MP3decoding", nullptr, NoSetting},
    {Item, "simulation", nullptr, NoSetting},
    {Item, "useUTF8", nullptr, NoSetting},
    {Item, "verify", nullptr, NoSetting},
    {Section, "# 2. Server", nullptr, NoSetting},
    {TextSetting, "group", nullptr, GroupName},
    {TextSetting, "user", nullptr, UserName},
    {Item, "portNo", nullptr, NoSetting},
    {Setting, "statusPortNo", nullptr, StatusPortNo},
    {Item, "maxOpenConnections", nullptr, NoSetting},
    {Item, "maxConnectionsPerAddress", nullptr, NoSetting},
    {Item, "stopGraceSeconds", nullptr, NoSetting},
    {Section, "# 3. Directories", nullptr, NoSetting},
    {Item, "exportDir", nullptr, NoSetting},
    {Item, "jobDir", nullptr, NoSetting},
    {Item, "logDir", nullptr, NoSetting},
    {Item, "projectsDir", nullptr, NoSetting},
    {Item, "spoolDir", nullptr, NoSetting},
    {Section, "# 4. Cache", nullptr, NoSetting},
    {Item, "maxMBytesInSpoolDir", nullptr, NoSetting},
    {Item, "maxMBytesPerSession", nullptr, NoSetting},
    {Item, "maxOpenSessions", nullptr, NoSetting},
    {Item, "reservedMBytes", nullptr, NoSetting},
    {Section, "# 5. CD-ROM(s) and CD-writer(s)", nullptr, NoSetting},
    {Item, "copyRetries", nullptr, NoSetting},
    {Item, "defaultSpeed", nullptr, NoSetting},
    {Setting, "maxSpeed", nullptr, MaxWriteSpeed},
    {Item, "useBurnFree", nullptr, NoSetting},
    {Item, "writerFailuresToPause", nullptr, NoSetting},
    {Section, "# 6. Programs", nullptr, NoSetting},
    {ToolPath, "cdrdaoPath", "cdrdao", NoSetting},
    {ToolPath, "cdrecordPath", "cdrecord", NoSetting},
    {DvdToolPath, "dvd+rw-formatPath", "dvd+rw-format", NoSetting},
    {DvdToolPath, "dvd+rw-mediainfoPath", "dvd+rw-mediainfo", NoSetting},
    {DvdToolPath, "growisofsPath", "growisofs", NoSetting},
    {ToolPath, "mkisofsPath", "mkisofs", NoSetting},
    {Item, "mpg123Path", nullptr, NoSetting},
    {Item, "ogg123Path", nullptr, NoSetting},
    {Item, "soxPath", nullptr, NoSetting},
    {Section, "# 7. Options", nullptr, NoSetting},
    {Item, "anonymousUse", nullptr, NoSetting},
    {Item, "cdrecordArgs", nullptr, NoSetting},
    {Item, "debug", nullptr, NoSetting},
    {Item, "defaultFilesDir", nullptr, NoSetting},
    {Item, "ejectOnDone", nullptr, NoSetting},
    {Item, "ejectOnReservation", nullptr, NoSetting},
    {Setting, "eMailOnError", nullptr, EMailOnError},
    {Item, "logLevel", nullptr, NoSetting},
    {Item, "logoURL", nullptr, NoSetting},
    {Setting, "maxCopies", nullptr, MaxCopies},
    {Item, "mkisofsArgs", nullptr, NoSetting},
    {Setting, "organization", nullptr, Organization},
    {Setting, "removeSessions", nullptr, RemoveSessions},
    {Item, "showUsers", nullptr, NoSetting},
    {Setting, "waitForCD", nullptr, WaitForCD},
};

// The address of the commented "eMailOnError" line when none is configured.
const char* const EMailPlaceholder = "root@localhost";

// The same words ConfigItem::textOf uses for a Boolean, so settings and items look alike in the
// output.
const char* onOff(bool on)
{
    return on ? "on" : "off";
}

// A value of the file as page text: it may hold "<" or "&" and must never become markup.
String escaped(const String& text)
{
    String out;
    // Each character is replaced once and the output is never scanned again, so the "&" of a
    // replacement is not escaped a second time: "a<b&c" becomes "a&lt;b&amp;c".
    for (const char* p = text.cText(); *p; p++) {
        switch (*p) {
        case '&':
            out + "&amp;";
            break;
        case '<':
            out + "&lt;";
            break;
        case '>':
            out + "&gt;";
            break;
        case '"':
            out + "&quot;";
            break;
        default:
            out + *p;
            break;
        }
    }
    return out;
}

// Every enumerator has its case and there is no default, so a compiler that checks switches over
// enumerations can point out a new setting left out here.
String settingText(const Config& config, SettingKind setting)
{
    switch (setting) {
    case ImageOnTheFly:
        return String(onOff(config.getImageOnTheFly()));
    case Laser:
        return String(onOff(config.getLaser()));
    // The reader takes group and user from the root file only and skips them in the main file, so
    // these two lines in a written configuration file inform but set nothing.
    case GroupName:
        return config.getGroupName();
    case UserName:
        return config.getUserName();
    case StatusPortNo:
        return String(config.getStatusPortNo());
    // Comes from the check results rather than the configuration. The reader skips a maxSpeed
    // line, so the printed number is not read back as a setting.
    case MaxWriteSpeed:
        return String(CheckResults::instance().getMaxWriteSpeed());
    case EMailOnError:
        return config.getEMailOnError();
    case MaxCopies:
        return String(config.getMaxCopies());
    case Organization:
        return config.getOrganization();
    case RemoveSessions:
        return String(onOff(config.getRemoveSessions()));
    case WaitForCD:
        return String(config.getWaitForCD());
    case NoSetting:
        break;
    }
    return String();
}

} // namespace

// Walks Rows once and writes each row as a page line or a file line. The caller owns the returned
// text and must delete it.
String* Config::printConfiguration(bool html) const
{
    // Owned here until the end, so an exception on the way frees it.
    std::unique_ptr<String> out(new String());
    // The + of String appends to its left operand, so the statements below that begin with o +
    // extend the result although nothing is assigned.
    String& o = *out;
    if (html)
        o + "<html>\n" + "<head><title>Configuration of Pyxserver</title></head>" + "<body>\n\n" +
            "<h1># Configuration of Pyxserver</h1>\n\n";
    else
        o + "# Configuration of Pyxserver\n" + "# See config.html for details\n\n";
    // Read once before the loop, so the DVD tool rows are printed or skipped together.
    bool dvd = getActiveBoolean("DVDSupport");
    for (const Row& row : Rows) {
        // Titles carry no value and are finished here. In the file their leading "#" makes the
        // reader treat them as comments.
        if (row.kind == Section) {
            if (html)
                o + "<h2>" + row.name + "</h2>\n";
            else
                o + "\n" + row.name + "\n\n";
            continue;
        }
        if ((row.kind == TextSetting && html) || (row.kind == DvdToolPath && !dvd))
            continue;
        // A copy, because the eMailOnError row may replace the printed name below.
        String name(row.name);
        String value;
        switch (row.kind) {
        case Item:
            // The value in force, not the one last read from the file: the two can differ while a
            // load is under way.
            value.assign(getValueText(row.name, ConfigItem::ActiveSlot));
            break;
        case ToolPath:
        case DvdToolPath:
            value.assign(getToolPath(row.tool));
            break;
        // Cannot occur, as titles have left the loop body above; the case only completes the
        // enumeration.
        case Section:
            break;
        case Setting:
        case TextSetting:
            value.assign(settingText(*this, row.setting));
            // Without an address the file gets "#eMailOnError=root@localhost", which shows the
            // syntax but is a comment to the reader, so the placeholder is never used as an
            // address.
            if (row.setting == EMailOnError && value.isEmpty()) {
                name.assign("#eMailOnError");
                value.assign(EMailPlaceholder);
            }
            break;
        }
        // Names come from the fixed table, so only the value is escaped. With simulation on, the
        // page shows "simulation = on" and the file gets "simulation=on". The file value stays
        // unescaped because the reader takes it literally.
        if (html)
            o + name + " = " + escaped(value) + "<br>\n";
        else
            o + name + "=" + value + "\n";
    }
    if (html)
        o + "</body>\n" + "</html>\n";
    // Hands the text to the caller; until here the unique_ptr would have freed it.
    return out.release();
}

// The default files are written at start-up, by root, into a folder the server user can
// write: each goes through a new file renamed over the missing or empty one, so a link
// planted in its place is replaced, not followed.
void Config::createConfigFile() const
{
    // writeMissingDefaultFiles calls this before the configuration file is read, so the text holds
    // the values in force at that moment, not values of the current load.
    std::unique_ptr<String> text(printConfiguration(false));
    // uid_ and gid_ are those known before this load, since the user and group lines of the root
    // file are handled later. A failure thrown here is caught and logged by
    // writeMissingDefaultFiles; the load itself stops only if the file then cannot be opened.
    if (!ReplaceFile::write(configFile_.cText(), text->cText(), 0644, uid_, gid_))
        throw new Exception(String::EMPTY + "Cannot create configFile " + configFile_);
}

void Config::createGreetingFile() const
{
    // The text names its own path, so an administrator who sees the greeting knows which file to
    // edit.
    std::string text = std::string("Welcome to Pyxserver.\n\nThis is the contents of ") +
        greetingFile_.cText() + ".\n";
    if (!ReplaceFile::write(greetingFile_.cText(), text, 0644))
        throw new Exception(String::EMPTY + "Cannot create " + greetingFile_);
}

void Config::createWaitForCDFile() const
{
    // The words beginning with "$" go into the file literally, as C++ does not expand them; they
    // are placeholders, and nothing is filled in at this point.
    std::string text =
        std::string(
            "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n"
            "Please insert a CD-R(W) and wait until it is ejected!\n"
            "\n"
            "This is the contents of ") +
        waitForCDFile_.cText() + ".\n";
    // As with the greeting, no owner is passed, unlike for the configuration file. A failure is
    // logged by writeMissingDefaultFiles and does not keep the configuration from being read.
    if (!ReplaceFile::write(waitForCDFile_.cText(), text, 0644))
        throw new Exception(String::EMPTY + "Cannot create " + waitForCDFile_);
}
