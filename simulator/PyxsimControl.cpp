// Pyxsim: the operator's control of the virtual machine room.
#include "PyxsimControl.h"

#include <cstdlib>
#include <memory>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

#include "DiscImage.h"
#include "LockedDrive.h"
#include "Output.h"
#include "SimError.h"
#include "WavFile.h"

namespace {
// Turns one operator command line into a change to, or a report on, the virtual drives.
// PyxsimControl::run picks a handler by the first word, and the handler checks its arguments
// before it touches a drive. Handlers that change an existing drive hold an exclusive LockedDrive,
// edit its state in memory and call save(), without which the state file stays as it was. show
// reads saved states without locks, and image holds a shared one. Errors travel as SimError
// pointers up to run, which prints them and returns their exit status.
const char* const kUsage =
    "Usage: Pyxsim add reader|cd-writer|dvd-writer [--vendor V] [--product P] [--revision R]\n"
    "       Pyxsim insert N MEDIUM [--blocks B] [--image FILE] [--closed]\n"
    "       Pyxsim eject N | load N | autoload N MEDIUM|off | fault N NAME|none\n"
    "       Pyxsim show | image N|--writer S FILE [--out K] | reset\n"
    "N: the drive's index; S: its number on the server's pages and messages (N + 1)\n"
    "MEDIUM: CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW, CD-ROM\n"
    "Faults: no-medium, tray-open, becoming-ready, write-error, no-writable-address,\n"
    "        high-speed-medium, reload, may-not-fit, verify-mismatch, growisofs-abort,\n"
    "        growisofs-sense, crash, eject-mid-read, stall\n";

// Reads "--name value" pairs after the positional arguments; throws on unknown names.
std::string option(
    const std::vector<std::string>& args, size_t from, const std::string& name, bool& present)
{
    // Tells an absent option from one given an empty value, so that add can set an identity text
    // to nothing.
    present = false;
    std::string value;
    for (size_t i = from; i < args.size(); i++) {
        if (args[i] == name) {
            present = true;
            // The one flag without a value: returning here lets it stand last on the command line.
            if (name == "--closed")
                return "1";
            if (i + 1 >= args.size())
                throw new SimError("option " + name + " needs a value", 2);
            // The scan goes on, so the last of repeated options wins: "--blocks 2000 --blocks
            // 3000" gives 3000.
            value = args[i + 1];
        }
    }
    return value;
}

// Callers run this before option(), which passes over names it was not asked for. Status 2 makes
// run() print the usage text along with the message.
void checkOptions(const std::vector<std::string>& args, size_t from,
    std::initializer_list<const char*> valued, std::initializer_list<const char*> flags)
{
    for (size_t i = from; i < args.size(); i++) {
        bool known = false;
        for (const char* name : valued) {
            if (args[i] == name) {
                known = true;
                i++;
            }
        }
        for (const char* name : flags)
            known = known || args[i] == name;
        if (!known)
            throw new SimError("unknown argument: " + args[i], 2);
    }
}
} // namespace

// An empty message prints the usage text alone, as for a bare "Pyxsim". The 2 returned here is the
// same status by which run() recognises usage errors thrown as SimError.
int PyxsimControl::usage(const std::string& message)
{
    if (!message.empty())
        Output::err("Pyxsim: %s\n", message.c_str());
    Output::err("%s", kUsage);
    return 2;
}

int PyxsimControl::driveIndex(const std::string& text)
{
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // strtol reads an empty text as 0, which would name drive 0, so it is refused by itself. A
    // number too large for long comes back as LONG_MAX and fails the range check, which also keeps
    // the cast to int within range.
    if (text.empty() || *end != '\0' || value < 0 || value >= room_.driveCount())
        throw new SimError(
            "no drive " + text + " (there are " + std::to_string(room_.driveCount()) + ")", 1);
    return static_cast<int>(value);
}

// Must stay the inverse of indexOfServerNumber: index 0 is shown as 1, and "1" is read back as
// index 0.
int PyxsimControl::serverNumber(int index)
{
    return index + 1;
}

int PyxsimControl::indexOfServerNumber(const std::string& text)
{
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // Same checks as driveIndex, but the range is shifted by one: with three drives, 1 to 3 are
    // valid and 0 is refused.
    if (text.empty() || *end != '\0' || value < 1 || value > room_.driveCount())
        throw new SimError("no writer " + text + " on the server (its numbers are 1 to " +
                std::to_string(room_.driveCount()) + ")",
            1);
    return static_cast<int>(value) - 1;
}

int PyxsimControl::run(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage(std::string());
    std::string command = args[0];
    try {
        if (command == "add")
            return add(args);
        if (command == "insert")
            return insert(args);
        if (command == "eject")
            return tray(args, true);
        if (command == "load")
            return tray(args, false);
        if (command == "autoload")
            return autoload(args);
        if (command == "fault")
            return fault(args);
        if (command == "show" && args.size() == 1)
            return show();
        if (command == "image")
            return image(args);
        // With further arguments the command falls through to the unknown-command usage, so a
        // mistyped reset removes nothing.
        if (command == "reset" && args.size() == 1) {
            room_.reset();
            return 0;
        }
        if (command == "-h" || command == "--help" || command == "help") {
            Output::out("%s", kUsage);
            return 0;
        }
        return usage("unknown command: " + command);
    } catch (SimError* error) {
        // SimError is thrown as a pointer, so the catcher must free it; owned does that on both
        // return paths.
        std::unique_ptr<SimError> owned(error);
        if (error->exitStatus() == 2)
            return usage(error->message());
        Output::err("Pyxsim: %s\n", error->message().c_str());
        return error->exitStatus();
    }
}

// Starts from the defaults of Drive::make for the kind and overrides just the identity texts that
// were given. The drive gets its index in addDrive, the last step that can fail, so a refused
// argument leaves the room unchanged.
int PyxsimControl::add(const std::vector<std::string>& args)
{
    if (args.size() < 2 || !Drive::isKnownKind(args[1]))
        return usage("add needs reader, cd-writer or dvd-writer");
    checkOptions(args, 2, {"--vendor", "--product", "--revision"}, {});
    Drive drive = Drive::make(args[1]);
    bool present = false;
    std::string value = option(args, 2, "--vendor", present);
    if (present)
        drive.vendor_ = value;
    value = option(args, 2, "--product", present);
    if (present)
        drive.product_ = value;
    value = option(args, 2, "--revision", present);
    if (present)
        drive.revision_ = value;
    // Checks the final texts, the defaults included, before addDrive stores them.
    for (const std::string* text : {&drive.vendor_, &drive.product_, &drive.revision_})
        if (text->find_first_of("'\n") != std::string::npos)
            return usage("identity texts may not hold quotes or newlines");
    int index = room_.addDrive(drive);
    Output::out("drive %d: %s at %s (/dev/scd%d)\n", index, args[1].c_str(),
        Drive::address(index).c_str(), index);
    return 0;
}

// Replaces the disc in the drive: a blank medium goes in first, then the image, if given, becomes
// its single session. All arguments except the image file itself are checked before the lock is
// taken, because insertMedium drops the old disc's data at once.
int PyxsimControl::insert(const std::vector<std::string>& args)
{
    if (args.size() < 3)
        return usage("insert needs a drive and a medium");
    int index = driveIndex(args[1]);
    if (!Medium::isKnownType(args[2]))
        return usage("unknown medium: " + args[2]);
    checkOptions(args, 3, {"--blocks", "--image"}, {"--closed"});
    bool present = false;
    // Stays 0 without --blocks; applyAutoload passes the same 0 to Medium::blank when no capacity
    // was chosen.
    long blocks = 0;
    std::string text = option(args, 3, "--blocks", present);
    if (present) {
        char* end = nullptr;
        blocks = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || blocks < 1000 || blocks > 100000000)
            return usage("invalid --blocks " + text);
    }
    std::string imagePath = option(args, 3, "--image", present);
    bool closed = false;
    // Just the presence counts here, so the returned text is ignored. present must keep the answer
    // for --image, which is tested further down.
    option(args, 3, "--closed", closed);
    LockedDrive locked(room_, index, true);
    Medium medium = Medium::blank(args[2], blocks);
    locked.insertMedium(medium);
    if (present) {
        int fd = open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw new SimError("cannot read " + imagePath, 1);
        DiscImage disc(locked.discImagePath(), true);
        std::vector<char> buffer(DiscImage::kBlockSize * 64);
        long lba = 0;
        ssize_t n;
        while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
            // Rounds up to whole blocks, and the tail is zeroed because the buffer may still hold
            // bytes of an earlier read. With 2048-byte blocks, 5000 bytes read give a count of 3,
            // and bytes 5000 to 6143 are cleared.
            long count = (n + DiscImage::kBlockSize - 1) / DiscImage::kBlockSize;
            if (n % DiscImage::kBlockSize != 0)
                std::fill(buffer.begin() + n, buffer.begin() + count * DiscImage::kBlockSize, 0);
            disc.write(lba, count, buffer.data());
            lba += count;
        }
        close(fd);
        // A reference into the locked state, so the session added below is part of what save()
        // writes.
        Medium& m = locked.drive().medium_;
        if (lba > m.capacity_)
            throw new SimError("the image does not fit on the medium", 1);
        // An empty image file adds no session, since a medium with a session no longer counts as
        // blank.
        if (lba > 0) {
            Session session;
            Track track;
            track.start = 0;
            track.length = lba;
            track.dataBlocks = lba;
            session.tracks.push_back(track);
            m.sessions_.push_back(session);
            // For a DVD-RW this makes overwriteMode() true, so the disc counts as one growing
            // session written in place.
            m.formatted_ = true;
        }
        // A pressed disc is closed even without --closed.
        closed = closed || m.isPressed();
    }
    if (closed)
        locked.drive().medium_.closed_ = true;
    locked.save();
    return 0;
}

// Serves both eject and load. The medium stays in the state either way; just the tray moves.
int PyxsimControl::tray(const std::vector<std::string>& args, bool open)
{
    if (args.size() != 2)
        return usage(open ? "eject needs a drive" : "load needs a drive");
    LockedDrive locked(room_, driveIndex(args[1]), true);
    locked.drive().trayOpen_ = open;
    // Loading does not clear this mark; insertMedium does, when a new disc goes in.
    if (open)
        locked.drive().swapPending_ = true;
    locked.save();
    return 0;
}

int PyxsimControl::autoload(const std::vector<std::string>& args)
{
    if (args.size() != 3)
        return usage("autoload needs a drive and a medium or off");
    // A pressed CD-ROM is refused because the loader has to supply blank media.
    if (args[2] != "off" && (!Medium::isKnownType(args[2]) || args[2] == "CD-ROM"))
        return usage("unknown medium: " + args[2]);
    LockedDrive locked(room_, driveIndex(args[1]), true);
    // Nothing is fed yet: applyAutoload reads this type, or "off", when a later command looks at
    // the drive.
    locked.drive().autoload_ = args[2];
    locked.save();
    return 0;
}

int PyxsimControl::fault(const std::vector<std::string>& args)
{
    if (args.size() != 3)
        return usage("fault needs a drive and a fault name or none");
    if (!Drive::isKnownFault(args[2]))
        return usage("unknown fault: " + args[2]);
    LockedDrive locked(room_, driveIndex(args[1]), true);
    locked.drive().fault_ = args[2];
    // becoming-ready is the one fault that starts with a count, 3; setting another fault or none
    // puts the count back to 0, so no old count is left over.
    locked.drive().faultCount_ = args[2] == "becoming-ready" ? 3 : 0;
    locked.save();
    return 0;
}

int PyxsimControl::show()
{
    int count = room_.driveCount();
    Output::out("%-3s %-10s %-10s %-11s %-30s %-6s %-8s %-10s %s\n", "N", "server no.", "DEVICE",
        "KIND", "IDENTITY", "TRAY", "AUTOLOAD", "FAULT", "MEDIUM");
    for (int index = 0; index < count; index++) {
        // peek takes no lock, so show does not wait for a tool that is busy with the drive.
        const Drive d = room_.peek(index);
        std::string identity = d.vendor_ + " " + d.product_ + " " + d.revision_;
        std::string medium = "none";
        if (d.hasMedium_) {
            const Medium& m = d.medium_;
            // A closed disc says so even when blank, but "open" is shown just for a written one.
            // The formatting state appears for DVD-RW and DVD+RW alone, the erasable DVD types.
            medium = m.type_ + Output::format(" %ld blocks", m.capacity_) +
                (m.isBlank() ? ", blank" : "") +
                (m.closed_            ? ", closed"
                        : m.isBlank() ? ""
                                      : ", open") +
                (m.damaged_ ? ", DAMAGED (interrupted write)" : "") +
                (m.isDVD() && m.erasable() ? (m.formatted_ ? ", formatted" : ", unformatted") : "");
            if (!m.isBlank())
                medium += Output::format(
                    ", next writable %ld, free %ld", m.nextWritable(), m.freeBlocks());
            // Negative means no write is pending. After a killed run the block number stays in the
            // file until the next exclusive LockedDrive sets it back to -1.
            if (d.pendingWrite_ >= 0)
                medium += Output::format(", being written from block %ld", d.pendingWrite_);
        }
        Output::out("%-3d %-10d %-10s %-11s %-30s %-6s %-8s %-10s %s\n", index, serverNumber(index),
            ("/dev/scd" + std::to_string(index)).c_str(), d.kind_.c_str(), identity.c_str(),
            d.trayOpen_ ? "open" : "closed", d.autoload_.c_str(), d.fault_.c_str(), medium.c_str());
        if (d.hasMedium_)
            showSessions(d.medium_, "      ");
        // Discs on the output stack are numbered from 1, in the order the autoloader took them
        // out; these are the numbers that "image --out K" accepts.
        int taken = room_.outputCount(index);
        for (int k = 1; k <= taken; k++) {
            const Medium m = room_.peekOutput(index, k).medium_;
            Output::out("    out %d: %s %ld blocks%s%s\n", k, m.type_.c_str(), m.capacity_,
                m.closed_ ? ", closed" : ", open",
                m.damaged_ ? ", DAMAGED (interrupted write)" : "");
            showSessions(m, "        ");
        }
    }
    return 0;
}

void PyxsimControl::showSessions(const Medium& m, const char* indent)
{
    int sessionNo = 1;
    for (const Session& session : m.sessions_) {
        // Session::end() is one past the last block, hence the minus 1: a session starting at 0
        // with one track of 500 blocks prints as 0-499.
        Output::out("%ssession %d: blocks %ld-%ld%s%s\n", indent, sessionNo++, session.start(),
            session.end() - 1,
            session.preparer.empty() ? "" : ", preparer: ", session.preparer.c_str());
        for (const Track& t : session.tracks)
            Output::out("%s  track %02d %-5s start %9ld length %9ld\n", indent, t.number,
                t.audio ? "audio" : "data", t.start, t.length);
    }
}

// Exports a disc from the drive or its output stack: the data blocks go to the named file, each
// audio track to a WAV file beside it. The arguments are taken by value because the --writer form
// is rewritten in place.
int PyxsimControl::image(std::vector<std::string> args)
{
    // "--writer S" names the drive by the server's number: the same as its index.
    if (args.size() >= 3 && args[1] == "--writer") {
        // Reduces this form to the plain one: "image --writer 2 d.iso" becomes "image 1 d.iso", so
        // the code below handles a single layout.
        args[2] = std::to_string(indexOfServerNumber(args[2]));
        args.erase(args.begin() + 1);
    }
    if (args.size() < 3)
        return usage("image needs a drive and a file");
    int index = driveIndex(args[1]);
    checkOptions(args, 3, {"--out"}, {});
    bool fromStack = false;
    std::string text = option(args, 3, "--out", fromStack);
    // The drive's lock also keeps its autoloader from adding to the stack meanwhile.
    LockedDrive locked(room_, index, false);
    Medium m;
    // folder and m must name the same disc, since the track list in m decides which audio files
    // are looked up in folder. Both are switched together for --out.
    std::string folder = room_.drivePath(index);
    if (fromStack) {
        char* end = nullptr;
        long k = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || k < 1 || k > room_.outputCount(index))
            throw new SimError("drive " + args[1] + " took out no disc " + text + " (it took out " +
                    std::to_string(room_.outputCount(index)) + ")",
                1);
        folder = room_.outputPath(index, static_cast<int>(k));
        m = room_.peekOutput(index, static_cast<int>(k)).medium_;
    } else {
        if (!locked.drive().hasMedium_)
            throw new SimError("drive " + args[1] + " holds no medium", 1);
        m = locked.drive().medium_;
    }
    {
        // An export ends at dataEnd(), one block past the last data block of the data tracks, so
        // the free space of the disc is not copied.
        DiscImage disc(folder + "/disc.img", false);
        disc.exportTo(args[2], m.dataEnd());
    }
    std::string stem = args[2];
    size_t slash = stem.rfind('/');
    size_t dot = stem.rfind('.');
    // A dot counts as an extension just when it follows the last slash: "out/d.iso" gives the stem
    // "out/d", while "v1.2/disc" is kept whole.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        stem = stem.substr(0, dot);
    for (const Track& t : m.allTracks()) {
        if (!t.audio)
            continue;
        // Collects the whole track in memory, as WavFile::write is handed the PCM in one piece.
        std::string pcm;
        FILE* file =
            std::fopen((folder + Output::format("/audio%02d.pcm", t.number)).c_str(), "rb");
        if (file != nullptr) {
            char buffer[65536];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
                pcm.append(buffer, n);
            std::fclose(file);
        }
        // Uses the track's number on the disc, so with the stem "out/d" track 2 becomes
        // "out/d-02.wav", even if track 1 is data and gets no WAV file. The name is then printed
        // for the operator.
        std::string wav = stem + Output::format("-%02d.wav", t.number);
        WavFile::write(wav, pcm);
        Output::out("%s\n", wav.c_str());
    }
    return 0;
}
