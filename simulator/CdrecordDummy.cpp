// cdrecord-dummy: a cdrecord (wodim 1.1.11) that drives the virtual drives of the machine room.
#include "CdrecordDummy.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "DiscImage.h"
#include "LockedDrive.h"
#include "Output.h"
#include "SimError.h"
#include "VolumeHeader.h"
#include "WavFile.h"

namespace {
// Acts as cdrecord on virtual drives: parse() turns the command line into opt_, and run() carries
// out the first action it finds there. An action on a single drive resolves the device, locks the
// drive through LockedDrive, looks at its Medium and fault setting, and prints a cdrecord-like
// transcript. Changes to drive or medium must be followed by save() while the lock is held.
// Failures travel either as a returned exit status, mostly 255, or as a thrown SimError that run()
// turns into one; an empty message means the text was already printed.
const char* const kProg = "cdrecord-dummy";

// Printed for -help and not consulted by parse(), so a changed option has to be edited in both
// places.
const char* const kHelpLines[] = {
    "\t-version\tprint version information and exit",
    "\tdev=target\tSCSI target to use as CD/DVD-Recorder",
    "\tgracetime=#\tset the grace time before starting to write to #.",
    "\ttimeout=#\tset the default SCSI command timeout to #.",
    "\tdebug=#,-d\tSet to # or increment misc debug level",
    "\t-verbose,-v\tincrement general verbose level by one",
    "\t-Verbose,-V\tincrement SCSI command transport verbose level by one",
    "\t-silent,-s\tdo not print status of failed SCSI commands",
    "\tdriver=name\tuser supplied driver name, use with extreme care",
    "\tdriveropts=opt\ta comma separated list of driver specific options",
    "\t-checkdrive\tcheck if a driver for the drive is present",
    "\t-inq\t\tdo an inquiry for the drive and exit",
    "\t-scanbus\tscan the SCSI and IDE buses and exit",
    "\t-overburn\tallow to write more than the official size of a medium",
    "\tspeed=#\t\tset speed of drive",
    "\tblank=type\tblank a CD-RW disc (see blank=help)",
    "\tfs=#\t\tSet fifo size to # (0 to disable, default is 4 MB)",
    "\tts=#\t\tset maximum transfer size for a single SCSI command",
    "\t-load\t\tload the disk and exit (works only with tray loader)",
    "\t-eject\t\teject the disk after doing the work",
    "\t-dummy\t\tdo everything with laser turned off",
    "\t-msinfo\t\tretrieve multi-session info for genisoimage",
    "\t-toc\t\tretrieve and print TOC/PMA data",
    "\t-atip\t\tretrieve and print ATIP data",
    "\t-multi\t\tgenerate a TOC that allows multi session",
    "\t\t\tIn this case default track type is CD-ROM XA mode 2 form 1 - 2048 bytes",
    "\t-fix\t\tfixate a corrupt or unfixated disk (generate a TOC)",
    "\t-nofix\t\tdo not fixate disk after writing tracks",
    "\t-waiti\t\twait until input is available before opening SCSI",
    "\t-immed\t\tTry to use the SCSI IMMED flag with certain long lasting commands",
    "\t-force\t\tforce to continue on some errors to allow blanking bad disks",
    "\t-tao\t\tWrite disk in TAO mode.",
    "\t-dao\t\tWrite disk in SAO mode.",
    "\t-sao\t\tWrite disk in SAO mode.",
    "\ttsize=#\t\tLength of valid data in next track",
    "\tpadsize=#\tAmount of padding for next track",
    "\t-audio\t\tSubsequent tracks are CD-DA audio tracks",
    "\t-data\t\tSubsequent tracks are CD-ROM data mode 1 - 2048 bytes (default)",
    "\t-xa\t\tSubsequent tracks are CD-ROM XA mode 2 form 1 - 2048 bytes",
    "\t-isosize\tUse iso9660 file system size for next data track",
    "\t-pad\t\tPad data tracks with 15 zeroed sectors",
    "\t\t\tPad audio tracks to a multiple of 2352 bytes",
    "\t-nopad\t\tDo not pad data tracks (default)",
    "\t-swab\t\tAudio data source is byte-swapped (little-endian/Intel)",
};

struct BlankType {
    const char* name;
    const char* text;
};
// Serves both the help listing and the name check in blank(). A name added here is accepted at
// once, and blank() treats it as a fast erase of the whole disc unless it gets a branch of its
// own.
const BlankType kBlankTypes[] = {
    {"all", "blank the entire disk"},
    {"disc", "blank the entire disk"},
    {"disk", "blank the entire disk"},
    {"fast", "minimally blank the entire disk (PMA, TOC, pregap)"},
    {"minimal", "minimally blank the entire disk (PMA, TOC, pregap)"},
    {"track", "blank a track"},
    {"unreserve", "unreserve a track"},
    {"trtail", "blank a track tail"},
    {"unclose", "unclose last session"},
    {"session", "blank last session"},
};

// Options without a value that are accepted and change nothing here.
const char* const kIgnoredFlags[] = {"-s", "-silent", "-immed", "-force", "-tao", "-nofix", "-fix",
    "-xa", "-xa1", "-mode2", "-nopad", "-swab", "-nopreemp", "-preemp", "-copy", "-nocopy",
    "-checkdrive", "-prcap", "-shorttrack", "-noshorttrack", "-text"};
// Options with a value that are accepted and change nothing here.
const char* const kIgnoredValues[] = {"fs=", "ts=", "timeout=", "driver=", "debug=", "kdebug=",
    "kd=", "mcn=", "isrc=", "index=", "pregap=", "defpregap=", "textfile=", "cuefile="};

// "300s" (sectors), "10k", "2m", "4096" (bytes): the size in bytes, -1 when unreadable.
long parseSize(const std::string& text)
{
    char* end = nullptr;
    // Stops at the first character that is not a digit; whatever follows is taken as the unit.
    long long value = std::strtoll(text.c_str(), &end, 10);
    // No digits at all leaves end at the start of the text.
    if (end == text.c_str() || value < 0)
        return -1;
    std::string unit = end;
    if (unit.empty() || unit == "b")
        return static_cast<long>(value);
    // Sectors of 2048 bytes: "300s" gives 614400.
    if (unit == "s")
        return static_cast<long>(value * 2048);
    if (unit == "k")
        return static_cast<long>(value * 1024);
    if (unit == "m")
        return static_cast<long>(value * 1048576);
    // Audio sectors of 2352 bytes: "10f" gives 23520.
    if (unit == "f")
        return static_cast<long>(value * 2352);
    // Any other suffix is refused, also a longer one such as "kb", since the whole rest must
    // match.
    return -1;
}

// Takes a decimal number from 0 to 100000 with nothing behind it, so "16x" fails. On failure
// `value` keeps what it had, and numbers too big for long are saturated by strtol and fail the
// upper limit.
bool parseInt(const std::string& text, int& value)
{
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 0 || v > 100000)
        return false;
    value = static_cast<int>(v);
    return true;
}

// "mm:ss/ff" as the ATIP lines print it.
std::string atipTime(long lba)
{
    // Adds the two-second pregap: sector 359849 becomes frame 359999, printed as 79:59/74.
    lba += 150;
    return Output::format("%02ld:%02ld/%02ld", lba / 4500, lba / 75 % 60, lba % 75);
}

// Same reckoning as atipTime() but with a colon before the frames, as the TOC lines have it:
// sector 0 gives 00:02:00.
std::string msf(long lba)
{
    long frames = lba + 150;
    return Output::format("%02ld:%02ld:%02ld", frames / 4500, frames / 75 % 60, frames % 75);
}

// Cuts or fills with blanks to exactly `width` characters, as the fixed-width inquiry fields need:
// "ABC" at width 8 gets five blanks.
std::string padded(const std::string& text, size_t width)
{
    std::string result = text.substr(0, width);
    result.resize(width, ' ');
    return result;
}

// Never returns. It prints the message itself and throws with an empty text, so run() adds nothing
// and just passes on status 255; callers rely on this and have no return after it.
void usageError(const std::string& message)
{
    Output::err("%s: %s\nUsage: %s [options] track1...trackn\n\nUse\t%s -help\nto get a list of "
                "valid options.\n",
        kProg, message.c_str(), kProg, kProg);
    throw new SimError(std::string(), 255);
}
} // namespace

CdrecordDummy::CdrecordDummy() { }

// Fills opt_ and adds one TrackSpec for each track file. -audio, -data and -pad hold for all
// tracks after them, while tsize=, padsize= and -isosize are collected in `next` and belong to the
// next file alone.
void CdrecordDummy::parse(int argc, char** argv)
{
    TrackSpec next;
    bool audio = false, pad = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Cuts off the prefix's length without checking it, so it is meant for arguments that
        // starts() has matched.
        auto value = [&](const char* prefix) { return arg.substr(std::strlen(prefix)); };
        auto starts = [&](const char* prefix) {
            return arg.compare(0, std::strlen(prefix), prefix) == 0;
        };
        bool ignored = false;
        for (const char* flag : kIgnoredFlags)
            ignored = ignored || arg == flag;
        for (const char* prefix : kIgnoredValues)
            ignored = ignored || starts(prefix);
        // The ignore lists are tried first: a name listed there never reaches the branches below.
        if (ignored)
            continue;
        if (arg == "-version")
            opt_.version = true;
        else if (arg == "-help" || arg == "-h")
            opt_.help = true;
        else if (arg == "-v" || arg == "-verbose")
            opt_.verbose++;
        else if (arg == "-vv")
            opt_.verbose += 2;
        else if (arg == "-V" || arg == "-Verbose")
            opt_.scsiVerbose++;
        else if (arg == "-scanbus")
            opt_.scanbus = true;
        else if (arg == "-inq")
            opt_.inq = true;
        else if (arg == "-toc")
            opt_.toc = true;
        else if (arg == "-atip")
            opt_.atip = true;
        else if (arg == "-msinfo")
            opt_.msinfo = true;
        else if (arg == "-eject")
            opt_.eject = true;
        else if (arg == "-load")
            opt_.load = true;
        else if (arg == "-multi")
            opt_.multi = true;
        else if (arg == "-dummy")
            opt_.dummy = true;
        else if (arg == "-overburn")
            opt_.overburn = true;
        else if (arg == "-waiti")
            opt_.waiti = true;
        else if (arg == "-dao" || arg == "-sao")
            opt_.dao = true;
        else if (arg == "-audio")
            audio = true;
        else if (arg == "-data")
            audio = false;
        else if (arg == "-pad")
            pad = true;
        else if (arg == "-isosize")
            next.isosize = true;
        else if (starts("dev="))
            opt_.dev = value("dev=");
        else if (starts("speed=")) {
            if (!parseInt(value("speed="), opt_.speed))
                usageError("Bad speed option: '" + value("speed=") + "'.");
        } else if (starts("gracetime=")) {
            if (!parseInt(value("gracetime="), opt_.gracetime))
                usageError("Bad gracetime option: '" + value("gracetime=") + "'.");
        } else if (starts("blank="))
            opt_.blank = value("blank=");
        else if (starts("driveropts="))
            opt_.burnfree = value("driveropts=").find("burnfree") != std::string::npos;
        else if (starts("tsize=") || starts("padsize=")) {
            // Both size options share this branch; the flag picks the text to parse and the field
            // to fill.
            bool isTsize = starts("tsize=");
            long bytes = parseSize(isTsize ? value("tsize=") : value("padsize="));
            if (bytes < 0)
                usageError("Bad size option: '" + arg + "'.");
            (isTsize ? next.tsizeBytes : next.padBytes) = bytes;
        } else if (arg.size() > 1 && arg[0] == '-')
            usageError("Bad Option: " + arg + ".");
        else if (arg.find('=') != std::string::npos)
            usageError("Bad Option: " + arg + ".");
        else {
            // A lone "-" gets here as well, because the option test above wants more than one
            // character. A path containing "=" does not; it is refused as a bad option.
            next.path = arg;
            // As cdrecord does, a track file named *.wav or *.au is audio without "-audio".
            bool wav = (arg.size() > 4 && arg.compare(arg.size() - 4, 4, ".wav") == 0) ||
                (arg.size() > 3 && arg.compare(arg.size() - 3, 3, ".au") == 0);
            // The file name wins over -data, so "-data song.wav" is still audio. The comparison is
            // case-sensitive, and "song.WAV" follows the options.
            next.audio = audio || wav;
            next.pad = pad;
            opt_.tracks.push_back(next);
            // Starts afresh so that one track's sizes do not carry over to the next; audio and pad
            // live outside it and stay.
            next = TrackSpec();
        }
    }
    // "-isosize" names its source as the track; cdrecord wants at least one track for it.
    if (next.isosize)
        usageError("No tracks specified. Need at least one.");
}

// Runs one action per call. The order of the tests is their priority: with both -toc and -atip
// given, the TOC is printed and the ATIP is not.
int CdrecordDummy::run(int argc, char** argv)
{
    try {
        parse(argc, argv);
        if (opt_.version) {
            Output::err("Cdrecord-dummy 1.1.11\n");
            Output::err("Wodim 1.1.11 work-alike of the Pyxserver drive simulator\n");
            Output::err("Writes to the virtual drives of the machine room, not to hardware\n");
            return 0;
        }
        if (opt_.help) {
            Output::err("Usage: %s [options] track1...trackn\nOptions:\n", kProg);
            for (const char* line : kHelpLines)
                Output::err("%s\n", line);
            Output::err("The type of the first track is used for the toc type.\nCurrently only "
                        "form 1 tracks are supported.\n");
            return 0;
        }
        // Must come before the general blank= test below, or blank() would reject "help" as an
        // unknown type after looking for it in the table.
        if (opt_.blank == "help") {
            Output::err("Blanking options:\n");
            for (const BlankType& type : kBlankTypes)
                Output::err(
                    "\t%s\t%s%s\n", type.name, std::strlen(type.name) < 8 ? "\t" : "", type.text);
            return 0;
        }
        if (opt_.scanbus)
            return scanbus();
        if (opt_.inq)
            return inquiry();
        if (opt_.msinfo)
            return msinfo();
        if (opt_.toc)
            return toc();
        if (opt_.atip)
            return atip();
        if (!opt_.blank.empty())
            return blank();
        if (!opt_.tracks.empty())
            return write();
        if (opt_.load)
            return tray(false);
        if (opt_.eject)
            return tray(true);
        // Throws, and the handler just below turns that into the exit status.
        usageError("No tracks specified. Need at least one.");
    } catch (SimError* error) {
        // The error was thrown by pointer; owning it here frees it after its exit status has been
        // read.
        std::unique_ptr<SimError> owned(error);
        if (!error->message().empty())
            Output::err("%s: %s\n", kProg, error->message().c_str());
        return error->exitStatus();
    }
    return 0;
}

// Gives a drive index of 0 or more, or prints the reason and throws with status 255, so callers
// need not check the result.
int CdrecordDummy::resolveDrive()
{
    std::string dev = opt_.dev;
    // Without dev= the first drive is taken. In a room with no drives the empty name goes on to
    // the lookup below.
    if (dev.empty()) {
        Output::err("Device was not specified. Trying to find an appropriate drive...\n");
        if (room_.driveCount() > 0)
            return 0;
    }
    // The prefix leads to a warning and nothing else; the name goes to resolveDevice() unchanged.
    if (dev.compare(0, 6, "ATAPI:") == 0) {
        Output::err("WARNING: the ATAPI: method is considered deprecated on modern kernels!\n"
                    "Mapping device specification to ATA: method now.\n"
                    "To force the old ATAPI: method, replace ATAPI: with OLDATAPI:\n");
    }
    int index = room_.resolveDevice(dev);
    if (index >= 0)
        return index;
    Output::err("%s: No such file or directory. \nCannot open SCSI driver!\n"
                "For possible targets try '%s --devices' or '%s -scanbus'.\n"
                "For possible transport specifiers try '%s dev=help'.\n"
                "For IDE/ATAPI devices configuration, see the file README.ATAPI.setup from\n"
                "the wodim documentation.\n",
        kProg, kProg, kProg, kProg);
    throw new SimError(std::string(), 255);
}

// Lists the drives from copies that peek() returns, without taking a LockedDrive.
int CdrecordDummy::scanbus()
{
    int count = room_.driveCount();
    // Unlike resolveDrive(), this also warns for a bare "ATAPI" without the colon.
    if (opt_.dev == "ATAPI" || opt_.dev.compare(0, 6, "ATAPI:") == 0) {
        Output::err("WARNING: the ATAPI: method is considered deprecated on modern kernels!\n"
                    "Mapping device specification to ATA: method now.\n"
                    "To force the old ATAPI: method, replace ATAPI: with OLDATAPI:\n");
    }
    if (count == 0) {
        // A non-empty name makes resolveDrive() skip its search for a default drive and go
        // straight to the lookup.
        opt_.dev = "none";
        return resolveDrive();
    }
    // Eight targets make a bus, so 9 drives need two: drive 8 is shown as 1,0,0 with number 100,
    // and the seven free places after it get a "*".
    for (int bus = 0; bus * 8 < count; bus++) {
        Output::err("scsibus%d:\n", bus);
        for (int target = 0; target < 8; target++) {
            int index = bus * 8 + target;
            Output::err("\t%d,%d,0\t%3d) ", bus, target, bus * 100 + target);
            if (index >= count) {
                Output::err("*\n");
                continue;
            }
            const Drive d = room_.peek(index);
            Output::err("'%s' '%s' '%s' Removable CD-ROM\n", padded(d.vendor_, 8).c_str(),
                padded(d.product_, 16).c_str(), padded(d.revision_, 4).c_str());
        }
    }
    return 0;
}

// Prints the transcript of a failed SCSI command and leaves the exit status to the caller. The
// same key, code and qual fill both the raw sense bytes and the decoded lines, so the two agree;
// `cdb` is ready-made hex text.
void CdrecordDummy::senseFailure(const char* name, const char* cdb, int key, const char* keyText,
    int code, int qual, const char* codeText)
{
    Output::err("%s: Input/output error. %s: scsi sendcmd: no error\n", kProg, name);
    Output::err("CDB:  %s\n", cdb);
    Output::err("status: 0x2 (CHECK CONDITION)\n");
    Output::err(
        "Sense Bytes: 70 00 %02X 00 00 00 00 0A 00 00 00 00 %02X %02X 00 00\n", key, code, qual);
    Output::err("Sense Key: 0x%X %s, Segment 0\n", key, keyText);
    Output::err("Sense Code: 0x%02X Qual 0x%02X (%s) Fru 0x0\n", code, qual, codeText);
    Output::err("Sense flags: Blk 0 (not valid) \n");
    Output::err("cmd finished after 0.001s timeout 40s\n");
}

// Returns the status, so callers can report and leave in one statement.
int CdrecordDummy::noDisk()
{
    Output::err("%s: No disk / Wrong disk!\n", kProg);
    return 255;
}

// Returns 0 when the drive may be used, else the exit status after printing the reason. The order
// matters: a reader is refused whatever it holds, and the medium's type is looked at once a medium
// is known to be ready.
int CdrecordDummy::refuseToWrite(const Drive& d, bool reloadFault)
{
    if (d.kind_ == "reader") {
        Output::err(
            "%s: Sorry, no CD/DVD-Recorder or unsupported CD/DVD-Recorder found on this target.\n",
            kProg);
        return 255;
    }
    // The caller decides whether this fault counts; blank() passes false. It is tested before
    // readiness, so the prompt appears even with an empty drive.
    if (reloadFault && d.fault_ == "reload") {
        Output::err("Re-load disk and hit <CR>");
        return 255;
    }
    if (!d.mediumReady())
        return noDisk();
    if (d.medium_.isDVD()) {
        Output::err("%s: Found DVD media but DVD-R/DVD-RW support code is missing.\n", kProg);
        return 255;
    }
    return 0;
}

// Prints the exchange for "test unit ready" and then for "mode sense", and reports the result of
// the first in `ready`. It may change and save the drive, so the caller has to hold the lock.
void CdrecordDummy::testUnitReady(LockedDrive& locked, bool& ready)
{
    Drive& d = locked.drive();
    // The same eight targets per bus as in scanbus().
    int busNo = locked.index() / 8, target = locked.index() % 8;
    Output::err("Executing 'test unit ready' command on Bus %d Target %d, Lun 0 timeout 40s\n",
        busNo, target);
    ready = false;
    // Counts down by one per call and saves, so that later runs see the progress: with faultCount_
    // 2, two calls report not ready, the second clears the fault, and the third depends on the
    // medium.
    if (d.fault_ == "becoming-ready" && d.faultCount_ > 0) {
        d.faultCount_--;
        if (d.faultCount_ == 0)
            d.fault_ = "none";
        locked.save();
        Output::err(
            "CDB:  00 00 00 00 00 00\nstatus: 0x2 (CHECK CONDITION)\n"
            "Sense Bytes: 70 00 02 00 00 00 00 0A 00 00 00 00 04 01 00 00\n"
            "Sense Key: 0x2 Not Ready, Segment 0\n"
            "Sense Code: 0x04 Qual 0x01 (logical unit is in process of becoming ready) Fru 0x0\n"
            "Sense flags: Blk 0 (not valid) \ncmd finished after 0.001s timeout 40s\n");
    } else if (d.mediumReady()) {
        ready = true;
        Output::err("CDB:  00 00 00 00 00 00\ncmd finished after 0.000s timeout 40s\n");
    } else {
        // The tray-open fault counts as open whatever trayOpen_ says, and the no-medium fault
        // reports a closed tray even when it is open. Qualifier 2 stands for open, 1 for closed.
        bool open = d.fault_ == "tray-open" || (d.trayOpen_ && d.fault_ != "no-medium");
        Output::err("CDB:  00 00 00 00 00 00\nstatus: 0x2 (CHECK CONDITION)\n"
                    "Sense Bytes: 70 00 02 00 00 00 00 0A 00 00 00 00 3A %02X 00 00\n"
                    "Sense Key: 0x2 Not Ready, Segment 0\n"
                    "Sense Code: 0x3A Qual 0x%02X (medium not present - tray %s) Fru 0x0\n"
                    "Sense flags: Blk 0 (not valid) \ncmd finished after 0.001s timeout 40s\n",
            open ? 2 : 1, open ? 2 : 1, open ? "open" : "closed");
    }
    // Byte 2 of the mode parameter header is the medium type: 0x70 closed and empty,
    // 0x71 door open, otherwise the kind of disc.
    int mediumType = 0x70;
    // Worked out again because the mode sense answer is printed in all three cases above. A drive
    // that is still becoming ready with its tray closed keeps 0x70.
    bool open = d.fault_ == "tray-open" || (d.trayOpen_ && d.fault_ != "no-medium");
    if (open)
        mediumType = 0x71;
    else if (ready)
        mediumType = d.medium_.type_ == "CD-RW" ? 0x20 : d.medium_.type_ == "CD-R" ? 0x10 : 0x00;
    Output::err("Executing 'mode sense g1' command on Bus %d Target %d, Lun 0 timeout 40s\n", busNo,
        target);
    Output::err("CDB:  5A 00 2A 00 00 00 00 00 1C 00\n");
    // The third byte carries the medium type; the rest of the answer is the same for all drives.
    Output::err("Mode Sense Data %02X %02X %02X 00 00 00 00 00 2A 14 3F 37 F1 77 29 23\n", 0x00,
        0x1E, mediumType);
    Output::err("cmd finished after 0.000s timeout 40s\n");
}

// Prints the drive banner that the TOC, ATIP and blanking actions start with. It does not look at
// the medium, so it can come before any readiness check.
void CdrecordDummy::header(LockedDrive& locked, bool writing)
{
    const Drive& d = locked.drive();
    if (writing && opt_.verbose > 0)
        Output::err("TOC Type: 1 = CD-ROM\n");
    // Shows the device as the user typed it, which is empty when the default drive was taken; bus
    // and target come from the index actually locked.
    Output::err("scsidev: '%s'\nscsibus: %d target: %d lun: 0\n", opt_.dev.c_str(),
        locked.index() / 8, locked.index() % 8);
    Output::err(
        "Linux sg driver version: 3.5.27\nWodim version: 1.1.11\nSCSI buffer size: 64512\n");
    Output::err("Device type    : Removable CD-ROM\nVersion        : 5\nResponse Format: "
                "2\nCapabilities   : \n");
    Output::err("Vendor_info    : '%s'\nIdentifikation : '%s'\nRevision       : '%s'\n",
        padded(d.vendor_, 8).c_str(), padded(d.product_, 16).c_str(),
        padded(d.revision_, 4).c_str());
    if (d.kind_ == "reader") {
        Output::err("Device seems to be: Generic mmc2 DVD-ROM.\nUsing generic SCSI-3/mmc CD-ROM "
                    "driver (mmc_cd).\n");
        Output::err("Driver flags   : MMC-3 SWABAUDIO \nSupported modes: \n");
    } else {
        Output::err("Device seems to be: Generic mmc2 DVD-R/DVD-RW.\nUsing generic SCSI-3/mmc   "
                    "CD-R/CD-RW driver (mmc_cdr).\n");
        Output::err("Driver flags   : MMC-3 SWABAUDIO BURNFREE \n");
        Output::err(
            "Supported modes: TAO PACKET SAO SAO/R96P SAO/R96R RAW/R16 RAW/R96P RAW/R96R\n");
    }
}

// Prints nothing for DVDs and pressed discs. blank() can therefore call it without a test, while
// atip() answers those two cases itself beforehand.
void CdrecordDummy::printAtip(const LockedDrive& locked)
{
    const Medium& m = locked.drive().medium_;
    if (!m.isCD() || m.isPressed())
        return;
    Output::err("ATIP info from disk:\n  Indicated writing power: 4\n");
    if (m.erasable())
        Output::err("  Reference speed: 4\n");
    Output::err("  Is %sunrestricted\n", "not ");
    Output::err("  Is %serasable\n", m.erasable() ? "" : "not ");
    Output::err("  Disk sub type: Medium Type A, low Beta category (A-) (2)\n");
    Output::err("  ATIP start of lead in:  -12508 (97:15/17)\n");
    // The capacity in sectors is also the start of the lead-out; the time beside it includes the
    // pregap.
    Output::err("  ATIP start of lead out: %ld (%s)\n", m.capacity_, atipTime(m.capacity_).c_str());
    Output::err("Disk type:    %s\n",
        m.erasable() ? "Phase change" : "Short strategy type (Phthalocyanine or similar)");
    Output::err("Manuf. index: %d\n", m.manufIndex_);
    Output::err("Manufacturer: %s\n", m.erasable() ? "Ritek Co." : "CMC Magnetics Corporation");
}

// Asks about the drive and not the disc, unless -V is given, when the unit test is run as well.
int CdrecordDummy::inquiry()
{
    int index = resolveDrive();
    LockedDrive locked(room_, index, true);
    locked.applyAutoload(false);
    const Drive& d = locked.drive();
    // Stays true without -V, so an empty drive still gives status 0; with -V the same drive gives
    // 255.
    bool ready = true;
    if (opt_.scsiVerbose > 0) {
        Output::err("Executing 'inquiry' command on Bus %d Target %d, Lun 0 timeout 40s\n",
            index / 8, index % 8);
        Output::err("CDB:  12 00 00 00 24 00\ncmd finished after 0.000s timeout 40s\n");
        testUnitReady(locked, ready);
    }
    Output::err("Device type    : Removable CD-ROM\nVersion        : 5\nResponse Format: "
                "2\nCapabilities   : \n");
    Output::err("Vendor_info    : '%s'\nIdentifikation : '%s'\nRevision       : '%s'\n",
        padded(d.vendor_, 8).c_str(), padded(d.product_, 16).c_str(),
        padded(d.revision_, 4).c_str());
    Output::err(
        "Device seems to be: Generic mmc2 %s.\n", d.kind_ == "reader" ? "DVD-ROM" : "DVD-R/DVD-RW");
    return ready ? 0 : 255;
}

// Serves -load (open is false) and -eject (open is true).
int CdrecordDummy::tray(bool open)
{
    int index = resolveDrive();
    LockedDrive locked(room_, index, true);
    locked.applyAutoload(!open);
    Drive& d = locked.drive();
    // The reload fault affects loading alone and leaves before the tray state is touched.
    if (!open && d.fault_ == "reload") {
        Output::err("Re-load disk and hit <CR>");
        return 255;
    }
    if (open) {
        d.trayOpen_ = true;
        // Goes together with opening the tray; the eject at the end of blank() sets the same pair.
        d.swapPending_ = true;
    } else {
        d.trayOpen_ = false;
    }
    locked.save();
    // Repeats the autoload step after a load, now that the tray is recorded as closed.
    if (!open)
        locked.applyAutoload(true);
    return 0;
}

// The banner is printed before the medium is checked, so a failed call still shows which drive was
// asked.
int CdrecordDummy::toc()
{
    int index = resolveDrive();
    LockedDrive locked(room_, index, true);
    locked.applyAutoload(false);
    header(locked, false);
    const Drive& d = locked.drive();
    if (!d.mediumReady())
        return noDisk();
    const Medium& m = d.medium_;
    // Has to come before the back() calls below, which need at least one session and one track.
    if (m.isBlank() || m.damaged_) {
        Output::err("%s: Cannot read TOC header\n%s: Cannot read TOC/PMA\n", kProg, kProg);
        return 255;
    }
    std::vector<Track> tracks = m.allTracks();
    // In this mode the disc is shown as one track from sector 0 to the end of the last session,
    // whatever sessions it holds.
    if (m.overwriteMode()) {
        Track whole;
        whole.start = 0;
        whole.length = m.sessions_.back().end();
        tracks.assign(1, whole);
    }
    Output::err("first: 1 last %d\n", static_cast<int>(tracks.size()));
    // The number in brackets counts 512-byte units, four to a sector: lba 1000 is shown with 4000.
    for (const Track& t : tracks)
        Output::err("track:%4d lba: %9ld (%9ld) %s adr: 1 control: %d mode: %d\n", t.number,
            t.start, t.start * 4, msf(t.start).c_str(), t.audio ? 0 : 4, t.audio ? 0 : 1);
    // The lead-out begins right behind the last track: start 1000 and length 500 give 1500.
    long lout = tracks.back().start + tracks.back().length;
    Output::err("track:lout lba: %9ld (%9ld) %s adr: 1 control: %d mode: -1\n", lout, lout * 4,
        msf(lout).c_str(), tracks.back().audio ? 0 : 4);
    return 0;
}

int CdrecordDummy::atip()
{
    int index = resolveDrive();
    LockedDrive locked(room_, index, true);
    locked.applyAutoload(false);
    header(locked, false);
    const Drive& d = locked.drive();
    if (!d.mediumReady())
        return noDisk();
    // For a DVD the media type alone is the answer, and that counts as success; a pressed CD has
    // no ATIP to read and fails.
    if (d.medium_.isDVD()) {
        Output::err("Mounted media type: %s\n", d.medium_.type_.c_str());
        return 0;
    }
    if (d.medium_.isPressed()) {
        Output::err("%s: Cannot read ATIP\n", kProg);
        return 255;
    }
    printAtip(locked);
    return 0;
}

// Gives the pair genisoimage takes with -C: the start of the last session and the next writable
// sector. No banner is printed.
int CdrecordDummy::msinfo()
{
    int index = resolveDrive();
    LockedDrive locked(room_, index, true);
    locked.applyAutoload(false);
    const Drive& d = locked.drive();
    if (!d.mediumReady())
        return noDisk();
    const Medium& m = d.medium_;
    if (m.isBlank() || m.damaged_) {
        Output::err("%s: Cannot read session offset\n", kProg);
        return 255;
    }
    // A negative address means that no further session can be written.
    if (m.nextWritable() < 0) {
        Output::err("%s: Cannot read first writable address\n", kProg);
        return 255;
    }
    // Goes to Output::out, while all messages use Output::err, so a calling program can capture
    // the pair by itself.
    Output::out("%ld,%ld\n", m.lastSessionStart(), m.nextWritable());
    return 0;
}

// The type is checked before any drive is resolved or locked, so a wrong name is reported even
// without a drive. After that come the refusals, the countdown, the simulated blanking time, and
// last the change to the medium.
int CdrecordDummy::blank()
{
    const BlankType* type = nullptr;
    for (const BlankType& known : kBlankTypes)
        if (opt_.blank == known.name)
            type = &known;
    if (type == nullptr) {
        Output::err("Illegal blanking type '%s'.\nBlanking options:\n", opt_.blank.c_str());
        for (const BlankType& known : kBlankTypes)
            Output::err(
                "\t%s\t%s%s\n", known.name, std::strlen(known.name) < 8 ? "\t" : "", known.text);
        return 255;
    }
    int index = resolveDrive();
    LockedDrive locked(room_, index, true);
    locked.applyAutoload(false);
    header(locked, true);
    Drive& d = locked.drive();
    // A status other than 0 means the reason is already printed and just has to be passed on.
    if (int refused = refuseToWrite(d, false))
        return refused;
    Medium& m = d.medium_;
    Output::err("Current Secsize: 2048\n");
    printAtip(locked);
    // The request can lower the speed but not raise it: with a maximum of 10, speed=4 gives 4 and
    // speed=16 gives 10. The lower bound of 1 keeps the divisions below from dividing by zero.
    int speed = d.maxSpeed(m.type_);
    if (opt_.speed > 0 && opt_.speed < speed)
        speed = opt_.speed;
    if (speed < 1)
        speed = 1;
    // Single speed is 75 sectors of 2352 bytes a second, about 176 KB, so speed 10 shows 1760.
    Output::err("Speed set to %d KB/s\n", speed * 176);
    Output::err("Starting to write CD/DVD at speed %5.1f in %s BLANK mode for single session.\n",
        static_cast<double>(speed), opt_.dummy ? "dummy" : "real");
    Output::err("Last chance to quit, starting %s write in %4d seconds.",
        opt_.dummy ? "dummy" : "real", opt_.gracetime);
    // The 13 backspaces cover exactly the four-digit number and " seconds.", so the count is
    // rewritten in place. A grace time of 2 shows 2, 1 and 0, one second apart; 0 skips the wait.
    for (int left = opt_.gracetime - 1; left >= 0; left--) {
        pace_.wait(1);
        Output::err("\b\b\b\b\b\b\b\b\b\b\b\b\b%4d seconds.", left);
    }
    Output::err(" Operation starts.\n");
    // Tested after the countdown, so a write-once disc fails as a refused command would, once the
    // operation has started.
    if (!m.erasable()) {
        senseFailure("blank unit", "A1 11 00 00 00 00 00 00 00 00 00 00", 5, "Illegal Request",
            0x30, 0x05, "cannot write medium - incompatible format");
        Output::err(
            "%s: Cannot blank disk, aborting.\n%s: Some drives do not support all blank types.\n",
            kProg, kProg);
        return 255;
    }
    std::string name = type->name;
    const char* text = name == "all" || name == "disc" || name == "disk" ? "entire disk"
        : name == "session"                                              ? "last session"
        : name == "track"                                                ? "a track"
                                                                         : "PMA, TOC, pma adr";
    Output::err("Blanking %s\n", text);
    // A full blanking passes over the whole capacity: 360000 sectors at speed 10 take 480 seconds.
    // The other types take 240 seconds divided by the speed, here 24.
    double seconds = name == "all" || name == "disc" || name == "disk"
        ? static_cast<double>(m.capacity_) / 75.0 / speed
        : 240.0 / speed;
    // Waits in steps of a second with a shorter last one: 24.5 seconds are 24 full waits and one
    // of 0.5.
    for (double done = 0; done < seconds; done += 1)
        pace_.wait(std::min(1.0, seconds - done));
    // A dummy run takes the same time and prints the same lines but leaves sessions and image
    // alone.
    if (!opt_.dummy) {
        // On a disc without sessions these two types fall through to the full erase below.
        if ((name == "session" || name == "track") && !m.sessions_.empty()) {
            // Removing the sole track takes its session away too, so no session is left without
            // tracks.
            if (name == "track" && m.sessions_.back().tracks.size() > 1)
                m.sessions_.back().tracks.pop_back();
            else
                m.sessions_.pop_back();
            m.closed_ = false;
            m.damaged_ = false;
            DiscImage disc(locked.discImagePath(), true);
            // dataEnd() is asked after the removal, so the image is cut to what the remaining
            // sessions need.
            disc.truncate(m.dataEnd());
        } else if (name == "unclose") {
            m.closed_ = false;
        } else if (name != "trtail" && name != "unreserve") {
            // Reached by the whole-disc types, including fast and minimal; trtail and unreserve
            // are accepted but change nothing.
            m.erase();
            room_.clearDisc(index);
        }
        locked.save();
    }
    // Prints the calculated time, not a measured one.
    Output::err("Blanking time: %8.3fs\n", seconds);
    // Ejects after a dummy run as well, which is why it saves for itself: the save above is
    // skipped then.
    if (opt_.eject) {
        d.trayOpen_ = true;
        d.swapPending_ = true;
        locked.save();
    }
    return 0;
}
