// The job's options as journal lines and back.
#include "service/JobOptions.h"

#include "queues/WriterEntry.h"
#include "service/FlagOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Called on a whole command line, so a control byte in either the word or its value refuses the
// command.
bool hasControlBytes(const std::string& text)
{
    // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 names, do not turn
    // negative and count as below 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// A positive decimal of at most six digits, as the journal writes it.
bool positive(const std::string& text, int* value)
{
    // The length is checked before atoi, so the largest number is 999999 and cannot overflow an
    // int. A sign or a blank, as in "-5" or " 5", fails the digit test.
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = std::atoi(text.c_str());
    // "0" and "000" pass the digit test and are refused here; *value has already been written by
    // then.
    return *value >= 1;
}

bool writableMedium(const std::string& name)
{
    // CD and DVD have an index of their own but are refused here, as is a name with a negative
    // index.
    int index = WriterEntry::mediumTypeIndex(name.c_str());
    return index != WriterEntry::CD && index != WriterEntry::DVD && index >= 0;
}

// A path inside the image tree that mkisofs and growisofs take as it is: no ".."
// component, no leading "-", not empty.
bool bootImageName(const std::string& name)
{
    if (name.empty() || name[0] == '-' || name[0] == '/')
        return false;
    // Each pass looks at one component, which starts at this index. For "boot/../x" the second
    // pass starts at 5, finds ".." and refuses the name.
    size_t component = 0;
    for (;;) {
        // Only two characters are compared, so "..b" is refused too. After a trailing "/" the
        // index equals the length, which compare() still accepts.
        if (name.compare(component, 2, "..") == 0)
            return false;
        size_t slash = name.find('/', component);
        if (slash == std::string::npos)
            return true;
        component = slash + 1;
    }
}

} // namespace

std::vector<std::string> JobOptions::toCommands(const BurnOptions& o)
{
    std::vector<std::string> commands;
    if (!o.medium.isEmpty())
        commands.push_back(std::string("setMedium ") + o.medium.cText());
    // A speed of 0 is left out, since fromCommands() refuses "setSpeed 0" and the whole job with
    // it.
    if (o.speed > 0)
        commands.push_back("setSpeed " + std::to_string(o.speed));
    commands.push_back("setCopies " + std::to_string(o.copies));
    if (!o.volumeID.isEmpty())
        commands.push_back(std::string("setVolumeID ") + o.volumeID.cText());
    if (!o.bootImage.isEmpty())
        commands.push_back(std::string("setBootImage ") + o.bootImage.cText());
    for (const FlagOption& flag : flagOptions())
        if (o.*flag.field)
            commands.push_back(flag.command);
    // That a key was given, without the key: a job cannot be run again without it.
    if (!o.acceptKey.isEmpty())
        commands.push_back("setAcceptKey");
    // The bare word makes fromCommands() refuse the job, where leaving it out would let the job
    // run again without its protection.
    if (!o.writeProtection.isEmpty())
        commands.push_back("setWriteProtection");
    return commands;
}

bool JobOptions::fromCommands(
    const std::vector<std::string>& commands, int maxCopies, BurnOptions* options, std::string* why)
{
    options->reset();
    for (const std::string& command : commands) {
        // Only the first blank separates, so "setVolumeID My Disc" keeps the value "My Disc".
        // Without a blank the word is the whole command and the value is empty.
        size_t blank = command.find(' ');
        std::string word = command.substr(0, blank);
        std::string value = blank == std::string::npos ? "" : command.substr(blank + 1);
        const FlagOption* flag = findFlagOption(word.c_str());
        bool ok = !hasControlBytes(command);
        // Stays 0 when an earlier check has failed already, because positive() is then not called.
        int n = 0;
        if (flag) {
            ok = ok && value.empty();
            options->*flag->field = true;
        } else if (word == "setMedium") {
            ok = ok && writableMedium(value);
            options->medium = value.c_str();
        } else if (word == "setSpeed") {
            ok = ok && positive(value, &n);
            options->speed = n;
        } else if (word == "setCopies") {
            ok = ok && positive(value, &n) && n <= maxCopies;
            options->copies = n;
        } else if (word == "setVolumeID") {
            ok = ok && !value.empty() && value[0] != '-' &&
                value.size() <= (size_t)BurnOptions::MaxKeyLength;
            options->volumeID = value.c_str();
        } else if (word == "setBootImage") {
            ok = ok && bootImageName(value);
            options->bootImage = value.c_str();
        } else if (word == "setAcceptKey" || word == "setWriteProtection") {
            *why = "the key of " + word + " is not kept";
            // The reset drops what earlier commands had set, so the caller gets no half-filled
            // options.
            int protocol = options->protocol;
            options->reset();
            options->protocol = protocol;
            return false;
        } else {
            ok = false;
        }
        if (!ok) {
            *why = "bad option " + command;
            // The branches above store a value even when its check failed; this reset takes it out
            // again.
            int protocol = options->protocol;
            options->reset();
            options->protocol = protocol;
            return false;
        }
    }
    // An empty list also ends here, with the options as reset() left them.
    return true;
}
