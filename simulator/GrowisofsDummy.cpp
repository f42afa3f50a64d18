// growisofs-dummy: growisofs 7.1 on the virtual DVD drives, running the real mkisofs.
#include "GrowisofsDummy.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "DiscImage.h"
#include "Input.h"
#include "LockedDrive.h"
#include "Output.h"
#include "SimError.h"
#include "VolumeHeader.h"

namespace {
// Plays growisofs on a virtual DVD drive. run sorts the command line into members and arguments
// for mkisofs, then write checks the medium and copies blocks to the disc image from a mkisofs
// pipe, an image file or simulated zeros. Progress is paced by the drive's speed, and a finished
// copy is recorded as a session. While blocks are copied, the saved state holds the start block in
// pendingWrite_; success and handled failures set it back to -1.
const char* const kProg = "growisofs-dummy";
// Blocks per second at 1x DVD speed (1385 KB/s).
const long kDvdBlocksPerSecond = 676;

// Joins with single blanks and adds no quotes. The text is only for the "Executing" line; the
// child gets the separate arguments.
std::string quoteJoin(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& arg : args)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}
} // namespace

int GrowisofsDummy::run(int argc, char** argv)
{
    try {
        // As growisofs 7.1 reads its command line: every argument is first matched
        // against its own options (with "--" read as "-"), also one that follows an
        // option of mkisofs that takes a value; what is not its own goes to mkisofs as
        // it was given.
        for (int i = 1; i < argc; i++) {
            const std::string given = argv[i];
            const std::string arg = given.compare(0, 2, "--") == 0 ? given.substr(1) : given;
            // The value of an option: what follows its first `length` characters, else
            // the next argument.
            auto valueOf = [&](size_t length) -> std::string {
                // valueOf(2) turns "-Z/dev/dvd" into "/dev/dvd"; a bare "-Z" takes the next
                // argument.
                if (arg.size() > length)
                    return arg.substr(length);
                if (i + 1 >= argc)
                    throw new SimError("option " + arg + " requires an argument", 150);
                // Advances the loop's own i, so the value is not read again as an option.
                return argv[++i];
            };
            if (arg.compare(0, 8, "-version") == 0) {
                const char* mkisofs = std::getenv("MKISOFS");
                Output::out("* growisofs by the Pyxserver drive simulator (%s), version 7.1,\n"
                            "  front-ending to mkisofs: %s\n",
                    kProg, mkisofs != nullptr ? mkisofs : "mkisofs");
                return 0;
            }
            if (arg == "-help" || arg == "-?") {
                Output::out("* growisofs by the Pyxserver drive simulator (%s), version 7.1,\n"
                            "- usage: %s [-dvd-compat] [-overburn] [-speed=1] \\\n"
                            "         -[ZM] /dev/dvd <mkisofs options>\n",
                    kProg, kProg);
                return 150;
            }
            if (arg.compare(0, 2, "-Z") == 0 || arg.compare(0, 2, "-M") == 0) {
                append_ = arg[1] == 'M';
                device_ = valueOf(2);
                // "/dev/dvd=disc.iso" splits at the first "=" into the device and the image to
                // burn, and no mkisofs is started.
                size_t eq = device_.find('=');
                if (eq != std::string::npos) {
                    imageMode_ = true;
                    imagePath_ = device_.substr(eq + 1);
                    device_ = device_.substr(0, eq);
                }
            } else if (arg == "-dry-run")
                dryRun_ = true;
            else if (arg == "-overburn")
                overburn_ = true;
            else if (arg == "-dvd-compat")
                dvdCompat_ = true;
            else if (arg == "-poor-man")
                ;
            else if (arg == "-dvd-video")
                mkisofsArgs_.push_back(given); // growisofs notes it and passes it on
            else if (arg.compare(0, 19, "-use-the-force-luke") == 0)
                notray_ = notray_ || arg.find("notray") != std::string::npos;
            else if (arg.compare(0, 6, "-speed") == 0) {
                // "-speed=4" drops seven characters, the "=" included; a bare "-speed" takes the
                // next argument.
                std::string text = arg.size() > 6 ? arg.substr(7) : valueOf(6);
                // atoi drops fractions and gives 0 for text without a number: "2.4" becomes 2,
                // while "0.5" becomes 0 and is refused.
                speed_ = std::atoi(text.c_str());
                if (speed_ <= 0)
                    throw new SimError(
                        Output::format("-speed=%.1f: insane speed factor.", atof(text.c_str())),
                        150);
            } else if (arg.compare(0, 2, "-o") == 0) {
                // The test is a prefix match, so "-overburn" has to be matched before it or it
                // would be refused here.
                throw new SimError(
                    std::string(kProg) + ": -o[utput] option is not permitted.", 150);
            } else if (arg.compare(0, 2, "-C") == 0) {
                // The value is consumed so that it does not reach mkisofs as a stray argument;
                // write adds its own -C when appending.
                valueOf(2); // growisofs finds the session start itself
            } else if (arg == "-F" || arg == "-free-space" || arg == "-zero-session" ||
                arg == "-cdrecord-params" || arg == "-prev-session") {
                throw new SimError(std::string(kProg) + ": " + arg + " is not simulated", 150);
            } else
                mkisofsArgs_.push_back(given);
        }
        if (device_.empty())
            throw new SimError(std::string(kProg) +
                    ": previous \"session\" device is not specified, do use -M or -Z option",
                150);
        if (imageMode_ && !mkisofsArgs_.empty())
            throw new SimError(
                std::string(kProg) + ": no mkisofs options are permitted with =, aborting...", 150);
        if (!imageMode_ && mkisofsArgs_.empty())
            throw new SimError(
                std::string(kProg) + ": no mkisofs options specified, aborting...", 150);
        int index = room_.resolveDevice(device_);
        if (index < 0)
            throw new SimError(
                ":-( unable to open64(\"" + device_ + "\",O_RDONLY): No such file or directory",
                130);
        LockedDrive locked(room_, index, true);
        locked.applyAutoload(false);
        return write(locked);
    } catch (SimError* error) {
        // Frees the thrown object on return, after the status has been read from it.
        std::unique_ptr<SimError> owned(error);
        Output::err("%s\n", error->message().c_str());
        return error->exitStatus();
    }
}

// Starts mkisofs with its output on a pipe and returns the read end. The caller must close that
// descriptor and wait for pid. A non-negative previous becomes descriptor 3 of the child, which is
// what its /dev/fd/3 argument names.
int GrowisofsDummy::startMkisofs(const std::vector<std::string>& args, int previous, int& pid)
{
    const char* mkisofs = std::getenv("MKISOFS");
    std::string program = mkisofs != nullptr && *mkisofs != '\0' ? mkisofs : "mkisofs";
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw new SimError(":-( unable to create pipe", 128 + errno);
    pid = fork();
    if (pid < 0)
        throw new SimError(":-( unable to fork mkisofs", 128 + errno);
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        // Both pipe ends are closed before previous moves to 3. Either of them may itself be
        // descriptor 3, and closing it afterwards would take the disc away from mkisofs.
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (previous >= 0)
            dup2(previous, 3);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        // Reached only when execvp fails. _exit leaves without running the destructors or flushing
        // the buffers copied from the parent, and the 127 makes the parent treat the write as
        // failed.
        Output::err(":-( unable to execute %s: %s\n", program.c_str(), std::strerror(errno));
        _exit(127);
    }
    // While the parent held a write end, its reads would never see the end of the data.
    close(pipeFds[1]);
    return pipeFds[0];
}

// Checks the medium, opens the source, copies, then records the session. The medium's fields stay
// unchanged up to the dry-run return, so new refusals belong before that point. Returns 0 on
// success, 128 plus an errno when the disc is too small or the write fails, and 1 for a failed dry
// run.
int GrowisofsDummy::write(LockedDrive& locked)
{
    Drive& d = locked.drive();
    const char* dev = device_.c_str();
    if (!d.mediumReady())
        throw new SimError(
            ":-( unable to open64(\"" + device_ + "\",O_RDONLY): No medium found", 128 + ENOMEDIUM);
    Medium& m = d.medium_;
    if (!m.isDVD() || !d.canWrite(m.type_)) {
        // The last value covers all other types, among them a DVD in a drive that cannot write it.
        // The message prints hexadecimal, so a CD-RW shows A.
        int profile = m.type_ == "CD-ROM" ? 8
            : m.type_ == "CD-R"           ? 9
            : m.type_ == "CD-RW"          ? 0xA
                                          : 0x10;
        throw new SimError(
            Output::format(":-( %s: media is not recognized as recordable DVD: %X", dev, profile),
            128 + EMEDIUMTYPE);
    }
    if (d.fault_ == "growisofs-abort")
        throw new SimError(":-( next session would cross 4GB boundary, aborting...", 150);
    // Zeros are simulated without opening a source. They skip the append checks and start at block
    // 0 even with -M.
    bool zero = imageMode_ && imagePath_ == "/dev/zero";
    long start = 0;
    std::vector<std::string> args;
    if (append_ && !zero) {
        if (m.isBlank())
            throw new SimError(":-( unable to pread64(2) primary volume descriptor\n    you most "
                               "likely want to use -Z option.",
                150);
        if (m.closed_ || m.damaged_ || m.nextWritable() < 0)
            throw new SimError(
                Output::format(":-( %s: media is closed or damaged, aborting...", dev), 150);
        start = m.nextWritable();
        // -C takes the previous session's start and the new one's. An overwrite-mode disc keeps
        // one session from block 0, so 16, where its volume descriptors stand, is passed instead.
        // With a last session at 0 and 12000 as the next writable block, a sequential disc gives
        // "0,12000".
        long previous = m.overwriteMode() ? 16 : m.lastSessionStart();
        if (!imageMode_) {
            args.push_back("-C");
            args.push_back(Output::format("%ld,%ld", previous, start));
            args.push_back("-M");
            args.push_back("/dev/fd/3");
        }
    } else if (!m.erasable() && !m.isBlank()) {
        throw new SimError(
            Output::format(":-( %s: media is not blank, -Z needs a blank DVD%sR, aborting...", dev,
                m.type_ == "DVD+R" ? "+" : "-"),
            150);
    }
    args.insert(args.end(), mkisofsArgs_.begin(), mkisofsArgs_.end());
    const char* mkisofs = std::getenv("MKISOFS");
    // obs=32k is 16 blocks of 2048 bytes, so start 12000 shows as seek=750. The line is only
    // printed; the copying happens in the loop below.
    if (imageMode_)
        Output::out("Executing 'builtin_dd if=%s of=%s obs=32k seek=%ld'\n", imagePath_.c_str(),
            dev, start / 16);
    else
        Output::out("Executing '%s %s | builtin_dd of=%s obs=32k seek=%ld'\n",
            mkisofs != nullptr ? mkisofs : "mkisofs", quoteJoin(args).c_str(), dev, start / 16);

    // -1 marks "no source to read" and "no child to wait for"; finishChild and the dry run test
    // for it.
    int input = -1;
    int pid = -1;
    std::unique_ptr<DiscImage> disc(new DiscImage(locked.discImagePath(), true));
    if (zero)
        input = -1;
    else if (imageMode_) {
        input = open(imagePath_.c_str(), O_RDONLY | O_CLOEXEC);
        if (input < 0)
            throw new SimError(
                ":-( unable to open64(\"" + imagePath_ + "\",O_RDONLY): " + std::strerror(errno),
                128 + errno);
    } else {
        int previous = -1;
        if (append_) {
            // Opened without O_CLOEXEC on purpose of use: if this descriptor is already 3, dup2
            // onto itself changes nothing, and a close-on-exec flag would shut it before mkisofs
            // reads it.
            previous = open(locked.discImagePath().c_str(), O_RDONLY);
            if (previous < 0)
                throw new SimError(
                    ":-( unable to re-open64(\"" + device_ + "\",O_RDONLY)", 128 + errno);
        }
        input = startMkisofs(args, previous, pid);
        if (previous >= 0)
            close(previous);
    }
    // Closes the pipe before waiting, so a mkisofs that still has output gets a broken pipe
    // instead of blocking on a full one while the parent waits. Returns 0 without a child, its
    // exit code, or 128 plus the signal that ended it. Resetting input and pid makes a second call
    // harmless.
    auto finishChild = [&]() -> int {
        if (input >= 0)
            close(input);
        input = -1;
        if (pid <= 0)
            return 0;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    if (dryRun_) {
        std::vector<char> sink(65536);
        // Reads the source to its end so that mkisofs can finish and its exit status tells whether
        // the image could be built.
        while (input >= 0 && read(input, sink.data(), sink.size()) > 0) {
        }
        return finishChild() == 0 ? 0 : 1;
    }

    int speed = d.maxSpeed(m.type_);
    // A requested speed can only lower the drive's: 4 on a DVD-R in a 16x writer gives 4, while 20
    // leaves 16.
    if (speed_ > 0 && speed_ < speed)
        speed = speed_;
    if (m.type_ == "DVD+RW" && !m.formatted_) {
        Output::err("%s: pre-formatting blank DVD+RW...\n", dev);
        m.formatted_ = true;
    }
    Output::err("%s: \"Current Write Speed\" is %.1fx1352KBps.\n", dev, static_cast<double>(speed));
    // A fresh start on a rewritable disc drops what was there before the first block lands.
    if (!append_ && m.erasable()) {
        m.erase();
        locked.room().clearDisc(locked.index());
        // disc was opened before clearDisc, so it is reopened to write to the image that now
        // stands at the path.
        disc.reset(new DiscImage(locked.discImagePath(), true));
    }
    d.pendingWrite_ = start;
    locked.save();

    // At 8x this is 676 * 8 = 5408 blocks per simulated second.
    long perSecond = kDvdBlocksPerSecond * speed;
    // -1 means the size is not known yet; for mkisofs it comes from the first step's volume
    // descriptor.
    long totalBlocks = -1;
    if (zero)
        totalBlocks = m.capacity_;
    else if (imageMode_) {
        struct stat st;
        if (fstat(input, &st) == 0)
            totalBlocks = (static_cast<long>(st.st_size) + 2047) / 2048;
    }
    std::vector<char> buffer;
    long written = 0;
    bool failed = false;
    long lastSecondLine = -1;
    while (true) {
        // At most a second of writing, and a quarter of the image, per step (the first step
        // brings the volume descriptors that tell the size).
        long step = written == 0 ? 32
            : totalBlocks > 0    ? std::min(perSecond, std::max(16L, totalBlocks / 4))
                                 : perSecond;
        // Zero-filled each round so that a short last read is padded: 5000 bytes count as 3
        // blocks, ending in 1144 zeros. The quarter limit splits short images, so 8000 blocks at
        // 5408 per second go in steps of 2000 after the first 32, and faults set for the middle
        // strike partway.
        buffer.assign(static_cast<size_t>(step * 2048), '\0');
        long got;
        if (zero)
            got = std::min(step, totalBlocks - written);
        else {
            long bytes = Input::readFully(input, buffer.data(), step * 2048);
            got = (bytes + 2047) / 2048;
        }
        if (got <= 0)
            break;
        // Block 16 holds the first volume descriptor, so it is in the buffer only when more than
        // 16 blocks arrived.
        if (totalBlocks < 0 && written == 0 && got > 16) {
            VolumeHeader header(buffer.data() + 16 * 2048);
            // mkisofs records the size of the new session alone, also for "-C a,b" images.
            if (header.found())
                totalBlocks = header.volumeBlocks();
            // With a capacity of 2295104 and start 2000000, 295104 blocks are free, so a
            // 300000-block session is refused unless -overburn was given.
            if (totalBlocks > 0 && start + totalBlocks > m.capacity_ && !overburn_) {
                Output::err(":-( %s: %ld blocks are free, %ld to be written!\n", dev,
                    m.capacity_ - start, totalBlocks);
                // The child is stopped first so that the wait in finishChild ends soon; its exit
                // status no longer matters.
                if (pid > 0)
                    kill(pid, SIGTERM);
                finishChild();
                d.pendingWrite_ = -1;
                locked.save();
                return 128 + ENOSPC;
            }
        }
        if (d.fault_ == "stall" && written > 0 && totalBlocks > 0 && written * 2 >= totalBlocks)
            Output::stall();
        // SIGKILL allows no cleanup, so the saved state keeps the start block in pendingWrite_, as
        // after a real crash.
        if (d.fault_ == "crash" && written > 0 && totalBlocks > 0 && written * 2 >= totalBlocks)
            std::raise(SIGKILL);
        if (d.fault_ == "growisofs-sense" && written > 0 &&
            (totalBlocks < 0 || written * 2 >= totalBlocks)) {
            // growisofs 7.1's shape of a SCSI error: the failing command and its block.
            Output::err(
                ":-[ WRITE@LBA=%lxh failed with SK=3h/ASC=0Ch/ACQ=00h]: Input/output error\n",
                start + written);
            Output::err(":-( write failed: Input/output error\n");
            failed = true;
            break;
        }
        // Zeros need no storing, since blocks never written read as zeros; the disc is cleared
        // after the loop.
        if (!zero)
            disc->write(start + written, got, buffer.data());
        written += got;
        pace_.wait(static_cast<double>(got) / perSecond);
        // With an unknown size the blocks written so far stand in for the total, so the line shows
        // 100%.
        long long total = totalBlocks > 0 ? static_cast<long long>(totalBlocks) * 2048
                                          : static_cast<long long>(written) * 2048;
        double percent = total > 0 ? 100.0 * written * 2048 / static_cast<double>(total) : 0.0;
        long left = totalBlocks > written ? (totalBlocks - written) / perSecond : 0;
        // Prints at most one line per simulated second, plus the final one. Starting from -1 makes
        // the first step print, as 32 / 5408 is 0.
        if (written / perSecond != lastSecondLine || written == totalBlocks) {
            lastSecondLine = written / perSecond;
            Output::err(
                "%11lld/%lld (%4.1f%%) @%.1fx, remaining %ld:%02ld RBU 100.0%% UBU  99.8%%\n",
                static_cast<long long>(written) * 2048, total, percent, static_cast<double>(speed),
                left / 60, left % 60);
        }
    }
    int status = finishChild();
    // mkisofs can fail after its output has ended, so its status is checked even when every block
    // was copied. After a simulated error the status is ignored, because closing the pipe may
    // itself have ended the child.
    if (!failed && status != 0) {
        Output::err(":-( write failed: Input/output error\n");
        failed = true;
    }
    if (failed) {
        d.pendingWrite_ = -1;
        // Blocks burned on a write-once disc cannot be taken back, so the disc is marked damaged
        // and a later -M refuses it. A rewritable one can be erased and used again.
        if (!m.erasable() && written > 0)
            m.damaged_ = true;
        locked.save();
        return 128 + EIO;
    }
    Output::out(
        "builtin_dd: %ld*2KB out @ average %.1fx1352KBps\n", written, static_cast<double>(speed));
    // Zeroing leaves the disc without a session: the block that records one is skipped.
    if (zero) {
        m.erase();
        locked.room().clearDisc(locked.index());
    } else if (m.overwriteMode() && append_) {
        // One growing session: the new volume descriptors go to block 16, so the disc reads
        // as the new session from its start.
        Output::err("%s: copying volume descriptor(s)\n", dev);
        std::vector<char> block(2048);
        // With start 12000, block 12016 goes to 16, 12017 to 17, and so on. A block without
        // "CD001" after its first byte ends the copy, and so does type 255, the set terminator,
        // once it has been copied.
        for (long i = 0; i < 32; i++) {
            disc->read(start + 16 + i, 1, block.data());
            if (std::memcmp(block.data() + 1, "CD001", 5) != 0)
                break;
            disc->write(16 + i, 1, block.data());
            if (static_cast<unsigned char>(block[0]) == 255)
                break;
        }
    }
    Output::err("%s: flushing cache\n", dev);
    if (m.overwriteMode()) {
        if (m.type_ == "DVD+RW")
            Output::err("%s: stopping de-icing\n", dev);
        Output::err("%s: writing lead-out\n", dev);
        pace_.wait(2);
    } else {
        if (m.type_ != "DVD+R")
            Output::err("%s: updating RMA\n", dev);
        Output::err("%s: closing track\n", dev);
        Output::err("%s: closing %s\n", dev, dvdCompat_ ? "disc" : "session");
        pace_.wait(10);
    }
    if (!zero) {
        // In overwrite mode the header is read from the disc's start, so this must follow the
        // copying of the descriptors above.
        VolumeHeader header(*disc, m.overwriteMode() ? 0 : start);
        Session session;
        Track track;
        track.number = m.overwriteMode() ? 1 : m.nextTrackNumber();
        track.start = m.overwriteMode() ? 0 : start;
        // In overwrite mode one track grows from block 0: start 12000 plus 3000 written gives
        // length 15000. On a sequential disc the new track starts at 12000 with length 3000.
        track.length = (m.overwriteMode() ? start : 0) + written;
        track.dataBlocks = track.length;
        session.tracks.push_back(track);
        session.preparer = header.preparer();
        // Assigning replaces the old entry, which keeps an overwrite-mode disc at exactly one
        // session.
        if (m.overwriteMode())
            m.sessions_.assign(1, session);
        else
            m.sessions_.push_back(session);
        // -dvd-compat closes only sequential discs, and a closed one is refused by a later -M.
        m.closed_ = dvdCompat_ && !m.overwriteMode();
    }
    d.pendingWrite_ = -1;
    locked.save();
    if (!notray_)
        Output::err("%s: reloading tray\n", dev);
    return 0;
}
