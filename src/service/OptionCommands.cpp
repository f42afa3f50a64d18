// The burn option commands: what the next job writes and how.
#include "config/Config.h"
#include "foundation/Exception.h"
#include "jobs/JobMail.h"
#include "service/CommandTable.h"
#include "service/FlagOptions.h"
#include "service/Server.h"
#include "service/SessionWriters.h"

#include <cstring>

namespace {

// word cut to BurnOptions::MaxKeyLength characters.
String cut(const char* word)
{
    // strnlen stops at the limit, which counts bytes, not characters of a multi-byte encoding.
    return String(word, (int)strnlen(word, BurnOptions::MaxKeyLength));
}

void commandFlag(Server& server, CommandWords& words)
{
    // One handler serves many table rows: the name of the matched row picks the field to set. A
    // row that uses it therefore needs a FlagOption of the same name, or the command is answered
    // as unknown.
    const FlagOption* flag = findFlagOption(words.entry->name);
    if (!flag)
        throw new Exception("unknown command");
    server.options().*flag->field = true;
    server.replyOK();
}

void commandAcceptKey(Server& server, CommandWords& words)
{
    // The check sees the whole word, before it is cut and before any option changes.
    Server::checkNotOption(words.word[1], "accept key");
    String key = cut(words.word[1]);
    server.options().acceptKey = key;
    // The accept key also becomes the write protection key and replaces one set earlier. To have
    // two different keys, a client must send setWriteProtection after setAcceptKey.
    server.options().writeProtection = key;
    server.replyOK();
}

void commandBootImage(Server& server, CommandWords& words)
{
    const char* name = words.word[1];
    Server::checkFileName(name);
    // "/boot/x.img" is kept as "boot/x.img", the relative form that JobOptions::fromCommands()
    // demands. The option check has to follow this loop, since "/-x" only shows its "-" once the
    // slash is gone.
    while (*name == '/')
        name++;
    // mkisofs takes the boot image as a path inside the image tree: "./" cannot go
    // before it, so a name that growisofs could take as an option is refused.
    Server::checkNotOption(name, "boot image");
    server.options().bootImage = name;
    server.replyOK();
}

void commandCopies(Server& server, CommandWords& words)
{
    int copies = words.decimal(1);
    // The limit is read from the configuration at each command; fromCommands() applies the same
    // range to a job that runs again.
    if (copies < 1 || copies > Config::instance().getMaxCopies())
        words.fail();
    server.options().copies = copies;
    server.replyOK();
}

void commandMedium(Server& server, CommandWords& words)
{
    const char* type = words.word[1];
    // CD-R and CD-RW are stored directly; any other word goes through selectMedium() first, ahead
    // of the assignment.
    if (std::strcmp(type, "CD-R") != 0 && std::strcmp(type, "CD-RW") != 0)
        server.selectMedium(type);
    server.options().medium = type;
    server.replyOK();
}

void commandNotify(Server& server, CommandWords& words)
{
    // A blank between words makes more than one: no address has one.
    if (words.n != 1 || !JobMail::isValidAddress(words.word[1]))
        throw new Exception("invalid address");
    // The address is stored as one word, which the check of words.n above makes sure of.
    server.options().notify = words.word[1];
    server.replyOK();
}

void commandOverburn(Server& server, CommandWords&)
{
    // Where the configuration does not allow overburning the option becomes false and the reply is
    // still OK, unlike setVerify, which answers with an error.
    server.options().overburn = Config::instance().getActiveBoolean("overburnSupport");
    server.replyOK();
}

void commandSpeed(Server& server, CommandWords& words)
{
    int speed = words.decimal(1);
    // A speed below 1 would let every drive, readers among them, suit the job.
    if (speed < 1)
        words.fail();
    // A speed above the maximum is lowered, not refused: with a maximum of 16, "setSpeed 52"
    // stores 16. The client is not told of the change.
    int maximum = SessionWriters::maxWriteSpeed();
    server.options().speed = speed < maximum ? speed : maximum;
    server.replyOK();
}

void commandVerify(Server& server, CommandWords&)
{
    // Checked when the command arrives, so a client learns at once that verifying is switched off,
    // not after its burn.
    if (!Config::instance().getActiveBoolean("verify"))
        throw new Exception("not supported");
    server.options().verify = true;
    server.replyOK();
}

void commandVolumeID(Server& server, CommandWords& words)
{
    Server::checkNotOption(words.word[1], "volume id");
    // A longer ID is shortened without an error, which keeps it within the length that
    // fromCommands() accepts when the job is read back.
    server.options().volumeID = cut(words.word[1]);
    server.replyOK();
}

void commandWaitForEmptyCD(Server& server, CommandWords&)
{
    // Drops an accept key given earlier, but leaves writeProtection as it is, even when
    // setAcceptKey had set it.
    server.options().acceptKey = "";
    server.options().rejectWithoutUserID = true;
    server.replyOK();
}

void commandWriteProtection(Server& server, CommandWords& words)
{
    Server::checkNotOption(words.word[1], "write protection key");
    // Sets this key alone; acceptKey keeps its value, so the two may differ from here on.
    server.options().writeProtection = cut(words.word[1]);
    server.replyOK();
}

void commandResetOptions(Server& server, CommandWords&)
{
    server.options().reset();
    server.replyOK();
}

// A new flag needs a row here with commandFlag and an entry in the flag options. The two numbers
// are the fewest and most arguments; setNotify takes any count because its handler counts the
// words itself and answers "invalid address". The row of nulls has to stay last.
const CommandEntry table[] = {
    {"setAcceptKey", commandAcceptKey, true, 1, 1, "setAcceptKey <key>"},
    {"setBlankTOC", commandFlag, true, 0, AnyArgs, nullptr},
    {"setBootImage", commandBootImage, true, 1, 1, "setBootImage <filename>"},
    {"setBurnOffline", commandFlag, true, 0, AnyArgs, nullptr},
    {"setCloseCD", commandFlag, true, 0, AnyArgs, nullptr},
    {"setCopies", commandCopies, true, 1, 1, "missing or invalid argument"},
    {"setDAO", commandFlag, true, 0, AnyArgs, nullptr},
    {"setDVDVideo", commandFlag, true, 0, AnyArgs, nullptr},
    {"setFormat", commandFlag, true, 0, AnyArgs, nullptr},
    {"setHFS", commandFlag, true, 0, AnyArgs, nullptr},
    {"setHideContents", commandFlag, true, 0, AnyArgs, nullptr},
    {"setJoliet", commandFlag, true, 0, AnyArgs, nullptr},
    {"setLaserOff", commandFlag, true, 0, AnyArgs, nullptr},
    {"setMedium", commandMedium, true, 1, 1,
        "setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R]"},
    {"setNotify", commandNotify, true, 0, AnyArgs, nullptr},
    {"setOverburn", commandOverburn, true, 0, AnyArgs, nullptr},
    {"setRejectEmptyCD", commandFlag, true, 0, AnyArgs, nullptr},
    {"setRejectWithoutUserID", commandFlag, true, 0, AnyArgs, nullptr},
    {"setRockRidge", commandFlag, true, 0, AnyArgs, nullptr},
    {"setSpeed", commandSpeed, true, 1, 1, "missing or invalid argument"},
    {"setVerify", commandVerify, true, 0, AnyArgs, nullptr},
    {"setVolumeID", commandVolumeID, true, 1, 1, "setVolumeID <ID>"},
    {"setWaitForEmptyCD", commandWaitForEmptyCD, true, 0, AnyArgs, nullptr},
    {"setWriteProtection", commandWriteProtection, true, 1, 1, "setWriteProtection <key>"},
    {"resetOptions", commandResetOptions, true, 0, AnyArgs, nullptr},
    {nullptr, nullptr, false, 0, 0, nullptr},
};

} // namespace

// No length goes with the pointer, so a reader has to stop at the row whose name is null. The
// table is static and stays valid for the life of the process.
const CommandEntry* optionCommandTable()
{
    return table;
}
