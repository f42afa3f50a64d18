// Printing the configuration (as the configuration file or as the editor's page) and
// writing the default configuration, greeting and wait-for-medium files.
#include "config/Config.h"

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
    Section,     // a section title
    Item,        // the active value of the item
    ToolPath,    // the path getToolPath gives for `tool`
    DvdToolPath, // the same, only when DVDSupport is on
    Setting,     // a fixed setting or check result
    TextSetting, // a fixed setting printed in the file only
};

struct Row {
    RowKind kind;
    const char* name;
    const char* tool;
};

const Row Rows[] = {
    {Section, "# 1. Features", nullptr},
    {Item, "audioCDSupport", nullptr},
    {Item, "cdrdao", nullptr},
    {Item, "copySupport", nullptr},
    {Setting, "imageOnTheFly", nullptr},
    {Setting, "laser", nullptr},
    {Item, "MP3decoding", nullptr},
    {Item, "simulation", nullptr},
    {Item, "useUTF8", nullptr},
    {Item, "verify", nullptr},
    {Section, "# 2. Server", nullptr},
    {TextSetting, "group", nullptr},
    {TextSetting, "user", nullptr},
    {Item, "portNo", nullptr},
    {Setting, "statusPortNo", nullptr},
    {Item, "maxOpenConnections", nullptr},
    {Section, "# 3. Directories", nullptr},
    {Item, "exportDir", nullptr},
    {Item, "logDir", nullptr},
    {Item, "projectsDir", nullptr},
    {Item, "spoolDir", nullptr},
    {Section, "# 4. Cache", nullptr},
    {Item, "maxMBytesInSpoolDir", nullptr},
    {Item, "maxMBytesPerSession", nullptr},
    {Item, "maxOpenSessions", nullptr},
    {Item, "reservedMBytes", nullptr},
    {Section, "# 5. CD-ROM(s) and CD-writer(s)", nullptr},
    {Item, "defaultSpeed", nullptr},
    {Setting, "maxSpeed", nullptr},
    {Item, "useBurnFree", nullptr},
    {Section, "# 6. Programs", nullptr},
    {ToolPath, "cdrdaoPath", "cdrdao"},
    {ToolPath, "cdrecordPath", "cdrecord"},
    {DvdToolPath, "dvd+rw-formatPath", "dvd+rw-format"},
    {DvdToolPath, "dvd+rw-mediainfoPath", "dvd+rw-mediainfo"},
    {DvdToolPath, "growisofsPath", "growisofs"},
    {ToolPath, "mkisofsPath", "mkisofs"},
    {Item, "mpg123Path", nullptr},
    {Item, "ogg123Path", nullptr},
    {Item, "soxPath", nullptr},
    {Section, "# 7. Options", nullptr},
    {Item, "anonymousUse", nullptr},
    {Item, "cdrecordArgs", nullptr},
    {Item, "debug", nullptr},
    {Item, "defaultFilesDir", nullptr},
    {Item, "ejectOnDone", nullptr},
    {Item, "ejectOnReservation", nullptr},
    {Setting, "eMailOnError", nullptr},
    {Item, "logLevel", nullptr},
    {Item, "logoURL", nullptr},
    {Setting, "maxCopies", nullptr},
    {Item, "mkisofsArgs", nullptr},
    {Setting, "organization", nullptr},
    {Setting, "removeSessions", nullptr},
    {Item, "showUsers", nullptr},
    {Setting, "waitForCD", nullptr},
};

// The address of the commented "eMailOnError" line when none is configured.
const char* const EMailPlaceholder = "root@localhost";

const char* onOff(bool on) { return on ? "on" : "off"; }

void writeAll(int fd, const char* text, bool* failed)
{
    size_t n = std::strlen(text);
    while (n > 0) {
        ssize_t done = write(fd, text, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            *failed = true;
            return;
        }
        text += done;
        n -= static_cast<size_t>(done);
    }
}

}  // namespace

String* Config::printConfiguration(bool html) const
{
    String* out = new String();
    String& o = *out;
    if (html)
        o + "<html>\n" + "<head><title>Configuration of Pyxserver</title></head>" + "<body>\n\n" +
            "<h1># Configuration of Pyxserver</h1>\n\n";
    else
        o + "# Configuration of Pyxserver\n" + "# See config.html for details\n\n";
    bool dvd = getActiveBoolean("DVDSupport");
    for (const Row& row : Rows) {
        if (row.kind == Section) {
            if (html)
                o + "<h2>" + row.name + "</h2>\n";
            else
                o + "\n" + row.name + "\n\n";
            continue;
        }
        if ((row.kind == TextSetting && html) || (row.kind == DvdToolPath && !dvd))
            continue;
        String name(row.name);
        String value;
        switch (row.kind) {
        case Item:
            value.assign(getValueText(row.name, ConfigItem::ActiveSlot));
            break;
        case ToolPath:
        case DvdToolPath:
            value.assign(getToolPath(row.tool));
            break;
        case Section:
            break;
        case Setting:
        case TextSetting:
            if (name.equals("imageOnTheFly")) {
                value.assign(onOff(getImageOnTheFly()));
            } else if (name.equals("laser")) {
                value.assign(onOff(getLaser()));
            } else if (name.equals("group")) {
                value.assign(getGroupName());
            } else if (name.equals("user")) {
                value.assign(getUserName());
            } else if (name.equals("statusPortNo")) {
                value.assign(String(getStatusPortNo()));
            } else if (name.equals("maxSpeed")) {
                value.assign(String(getMaxWriteSpeed()));
            } else if (name.equals("eMailOnError")) {
                value.assign(getEMailOnError());
                if (value.isEmpty()) {
                    name.assign("#eMailOnError");
                    value.assign(EMailPlaceholder);
                }
            } else if (name.equals("maxCopies")) {
                value.assign(String(getMaxCopies()));
            } else if (name.equals("organization")) {
                value.assign(getOrganization());
            } else if (name.equals("removeSessions")) {
                value.assign(onOff(getRemoveSessions()));
            } else if (name.equals("waitForCD")) {
                value.assign(String(getWaitForCD()));
            }
            break;
        }
        if (html)
            o + name + " = " + value + "<br>\n";
        else
            o + name + "=" + value + "\n";
    }
    if (html)
        o + "</body>\n" + "</html>\n";
    return out;
}

void Config::createConfigFile() const
{
    std::unique_ptr<String> text(printConfiguration(false));
    // Called only for a missing or empty file, so it is not truncated.
    int fd = open(configFile_.cText(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw new Exception(String::EMPTY + "Cannot create configFile " + configFile_);
    bool failed = false;
    writeAll(fd, text->cText(), &failed);
    if (close(fd) != 0)
        failed = true;
    if (chown(configFile_.cText(), uid_, gid_) != 0) {
        // Giving the file away fails when not running as root; the server reads it anyway.
    }
    if (failed)
        throw new Exception(String::EMPTY + "Cannot create configFile " + configFile_);
}

void Config::createGreetingFile() const
{
    FILE* out = std::fopen(greetingFile_.cText(), "w");
    if (!out)
        throw new Exception(String::EMPTY + "Cannot create " + greetingFile_);
    std::fprintf(out, "Welcome to Pyxserver.\n\nThis is the contents of %s.\n", greetingFile_.cText());
    std::fclose(out);
}

void Config::createWaitForCDFile() const
{
    FILE* out = std::fopen(waitForCDFile_.cText(), "w");
    if (!out)
        throw new Exception(String::EMPTY + "Cannot create " + waitForCDFile_);
    std::fprintf(out,
                 "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n"
                 "Please insert a CD-R(W) and wait until it is ejected!\n"
                 "\n"
                 "This is the contents of %s.\n",
                 waitForCDFile_.cText());
    std::fclose(out);
}
