// cdrdao-dummy: cdrdao 1.2.4's on-the-fly disc copy between two virtual drives.
#include "CdrdaoDummy.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DiscImage.h"
#include "LockedDrive.h"
#include "Output.h"
#include "SimError.h"

namespace {
// Copies the first session of one virtual disc to a blank one in another drive, at the pace of the
// chosen speed, with its messages on standard error. The options are parsed first, then both
// drives are locked, the media checked and the tracks copied in order: data in steps through the
// disc images, audio as whole files. The target is saved as having a pending write before its
// image is opened, and the new session is recorded after the last track. A simulated run goes
// through the same checks, steps and faults but writes no track data and records no session.
const char* const kBanner =
    "Cdrdao version 1.2.4 - (C) Andreas Mueller <andreas@daneb.de> [Pyxserver drive simulator]\n";
// Options of "copy" that take a value, and those that do not.
const char* const kValued[] = {"--device", "--source-device", "--driver", "--source-driver",
    "--speed", "--rspeed", "--buffer-under-run-protection", "--write-speed-control", "--capacity",
    "--datafile", "--buffers", "--session", "--read-subchan", "--tao-source-adjust",
    "--paranoia-mode", "--cddb-servers", "--cddb-timeout", "--cddb-directory", "-v"};
// Of these, --simulate and --multi change the run; the others are accepted without effect.
const char* const kFlags[] = {"--simulate", "--multi", "--overburn", "--full-burn", "--eject",
    "--swap", "--on-the-fly", "--fast-toc", "--keepimage", "--tao-source", "--reload", "--force",
    "--with-cddb", "-n"};

// There are 75 blocks to a second and 4500 to a minute: 10000 blocks give 02:13:25.
std::string msf(long blocks)
{
    return Output::format("%02ld:%02ld:%02ld", blocks / 4500, blocks / 75 % 60, blocks % 75);
}

std::string usage()
{
    return std::string(kBanner) +
        "\nUsage: cdrdao copy [options]\noptions:\n"
        "  --device [proto:]{<x,y,z>|device} - sets SCSI device of CD-writer\n"
        "  --source-device {<x,y,z>|device} - sets SCSI device of CD-ROM reader\n"
        "  --simulate              - just perform a copy simulation\n"
        "  --speed <writing-speed> - selects writing speed\n"
        "  --multi                 - session will not be closed\n"
        "  --on-the-fly            - perform on-the-fly copy, no image file is created\n"
        "  -v #                    - sets verbose level\n"
        "  -n                      - no pause before writing\n";
}
} // namespace

int CdrdaoDummy::run(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "version") {
        Output::err("%s", kBanner);
        return args.empty() ? 1 : 0;
    }
    if (args[0] != "copy") {
        Output::err("ERROR: Illegal command: %s\n%s", args[0].c_str(), kBanner);
        return 1;
    }
    std::string device, source;
    int speed = 0;
    bool simulate = false, multi = false;
    for (size_t i = 1; i < args.size(); i++) {
        bool known = false;
        for (const char* name : kFlags)
            known = known || args[i] == name;
        if (known) {
            simulate = simulate || args[i] == "--simulate";
            multi = multi || args[i] == "--multi";
            continue;
        }
        for (const char* name : kValued)
            known = known || args[i] == name;
        // An option that needs a value but stands last is refused with the same message as an
        // unknown one.
        if (!known || i + 1 >= args.size()) {
            Output::err("ERROR: Illegal option: %s\n%s", args[i].c_str(), usage().c_str());
            return 1;
        }
        // Stepping i here takes the value out of the loop's way, so a value that looks like an
        // option is not parsed as one; the name is now at i - 1.
        std::string value = args[++i];
        if (args[i - 1] == "--device")
            device = value;
        else if (args[i - 1] == "--source-device")
            source = value;
        else if (args[i - 1] == "--speed")
            speed = std::atoi(value.c_str());
    }
    Output::err("%s", kBanner);
    try {
        int target = room_.resolveDevice(device);
        int from = room_.resolveDevice(source);
        if (target < 0 || from < 0 || target == from) {
            Output::err("ERROR: Cannot setup device %s.\n",
                target < 0 || target == from ? device.c_str() : source.c_str());
            return 1;
        }
        // Always lock the lower drive number first, so that two copies in opposite
        // directions cannot wait for each other.
        std::unique_ptr<LockedDrive> first(
            new LockedDrive(room_, std::min(target, from), std::min(target, from) == target));
        // The last argument is true for the target alone. With target 2 and source 0, first holds
        // drive 0 for reading and second holds drive 2 for writing; dst and src then give them
        // back their roles whatever the lock order was.
        std::unique_ptr<LockedDrive> second(
            new LockedDrive(room_, std::max(target, from), std::max(target, from) == target));
        LockedDrive& dst = target < from ? *first : *second;
        LockedDrive& src = target < from ? *second : *first;
        dst.applyAutoload(false);
        for (LockedDrive* l : {&src, &dst}) {
            const Drive& d = l->drive();
            Output::err("%s: %s %s\tRev: %s\nUsing driver: Generic SCSI-3/MMC - Version 2.0 "
                        "(options 0x0000)\n\n",
                Drive::address(l->index()).c_str(), d.vendor_.c_str(), d.product_.c_str(),
                d.revision_.c_str());
        }
        Drive& td = dst.drive();
        const Drive& sd = src.drive();
        if (!sd.mediumReady() || sd.medium_.isBlank()) {
            Output::err("ERROR: Unit not ready, giving up.\nERROR: Cannot read source disk.\n");
            return 1;
        }
        if (!td.mediumReady()) {
            Output::err("ERROR: Unit not ready, giving up.\n");
            return 1;
        }
        Medium& tm = td.medium_;
        if (!td.canWrite(tm.type_) || tm.isDVD() || !tm.isBlank()) {
            Output::err("ERROR: Medium in recorder is not empty or not writable.\n");
            return 1;
        }
        // Later sessions of the source are not copied. The length is taken from the session's own
        // start, which need not be block 0.
        const Session& master = sd.medium_.sessions_.front();
        long total = master.end() - master.start();
        // The limit is the plain capacity: --overburn does not raise it.
        if (total > tm.capacity_) {
            Output::err("ERROR: Length of toc exceeds capacity of medium.\n");
            return 1;
        }
        int max = td.maxSpeed(tm.type_);
        // A missing speed, zero, a negative number, text that atoi reads as 0 and a value above
        // the drive's limit all select the maximum.
        if (speed <= 0 || speed > max)
            speed = max;
        Output::err("Starting copy at speed %d...\n", speed);
        Output::err("Track   Mode    Flags  Start                Length\n");
        Output::err("------------------------------------------------------------\n");
        for (const Track& t : master.tracks)
            Output::err("%2d      %-5s   %d      %s(%6ld)     %s(%6ld)\n", t.number,
                t.audio ? "AUDIO" : "DATA", t.audio ? 0 : 4, msf(t.start).c_str(), t.start,
                msf(t.length).c_str(), t.length);
        Output::err("Leadout %-5s   %d      %s(%6ld)\n\n",
            master.tracks.back().audio ? "AUDIO" : "DATA", master.tracks.back().audio ? 0 : 4,
            msf(master.end()).c_str(), master.end());
        Output::err("Starting write%s at speed %d...\n", simulate ? " simulation" : "", speed);
        Output::err(
            "Process can be aborted with QUIT signal (usually CTRL-\\).\nTurning BURN-Proof on\n");
        DiscImage from_disc(src.discImagePath(), false);
        std::unique_ptr<DiscImage> to_disc;
        if (!simulate) {
            // The copy begins at block 0, and -1 stands for no pending write. Saving this before
            // the image is opened for writing lets a later run see that a killed one was under
            // way.
            td.pendingWrite_ = 0;
            dst.save();
            to_disc.reset(new DiscImage(dst.discImagePath(), true));
        }
        // Progress counts 2352 bytes for every block, data tracks included, although data is
        // copied as 2048: 10000 blocks show as 22 MB.
        long totalMb = total * 2352 / 1048576;
        // The blocks written in one second, which is also the largest step: 600 at speed 8.
        long perSecond = 75L * speed;
        long done = 0;
        Session copy;
        std::vector<char> buffer;
        for (const Track& t : master.tracks) {
            Output::err("Writing track %02d (mode %s)...\n", t.number,
                t.audio ? "AUDIO/AUDIO" : "MODE1/MODE1 ");
            // With the source's eject fault the medium leaves half-way through the master.
            const bool ejects = sd.fault_ == "eject-mid-read";
            for (long off = 0; off < t.length;) {
                long count = std::min(perSecond, t.length - off);
                // Ends a step at the half-way point, rounded up, so that a disc shorter than one
                // step still meets the fault. With 1000 blocks at speed 8 the first step is 500
                // instead of 600, and the next pass ejects.
                if (ejects)
                    count = std::min(count, std::max(1L, (total + 1) / 2 - done));
                if (ejects && done > 0 && done * 2 >= total) {
                    src.openTrayUnderReader();
                    Output::err("\nERROR: Unit not ready, giving up.\nERROR: Cannot read "
                                "source disk.\n");
                    // The failure is settled here, so no pending write is left for a later run. No
                    // session is added; a write-once disc is marked damaged, while an erasable one
                    // or a simulated run leaves the medium as it was.
                    td.pendingWrite_ = -1;
                    if (!simulate && !tm.erasable())
                        tm.damaged_ = true;
                    dst.save();
                    return 1;
                }
                // The target's faults look ahead by count and strike before the step that would
                // reach half. With 1000 blocks and steps of 600 that is the first step, before
                // anything is written.
                if (td.fault_ == "stall" && (done + count) * 2 >= total)
                    Output::stall();
                if ((td.fault_ == "crash" || td.fault_ == "write-error") &&
                    (done + count) * 2 >= total) {
                    // SIGKILL cannot be caught, so nothing below runs and the pending write saved
                    // before a real copy stays on record.
                    if (td.fault_ == "crash")
                        std::raise(SIGKILL);
                    Output::err("\nERROR: Write data failed.\nERROR: Writing failed.\n");
                    td.pendingWrite_ = -1;
                    if (!simulate && !tm.erasable())
                        tm.damaged_ = true;
                    dst.save();
                    return 1;
                }
                if (!t.audio && to_disc) {
                    buffer.resize(static_cast<size_t>(count * 2048));
                    from_disc.read(t.start + off, count, buffer.data());
                    // Positions on the target count from the session's start: with a session at
                    // 1000, a track at 1200 and off 600, block 1800 is read and block 800 written.
                    to_disc->write(t.start - master.start() + off, count, buffer.data());
                }
                off += count;
                done += count;
                // A full step asks for one second, a shorter one for its share: 300 blocks at
                // speed 8 ask for half a second.
                pace_.wait(static_cast<double>(count) / perSecond);
                // As cdrdao, the progress line rewrites itself: it ends in a carriage return.
                Output::err(
                    "Wrote %ld of %ld MB (Buffer 100%%).\r", done * 2352 / 1048576, totalMb);
            }
            // The start is shifted exactly as the data was, or the track would point at the wrong
            // blocks; its other fields are kept.
            Track c = t;
            c.start = t.start - master.start();
            copy.tracks.push_back(c);
            // The loop above only paced an audio track. Its samples live in a file per drive and
            // track number, copied here in one go.
            if (t.audio && !simulate) {
                FILE* in = std::fopen(room_.audioPath(src.index(), t.number).c_str(), "rb");
                FILE* out = std::fopen(room_.audioPath(dst.index(), t.number).c_str(), "wb");
                char block[65536];
                size_t n;
                while (in != nullptr && out != nullptr &&
                    (n = std::fread(block, 1, sizeof block, in)) > 0)
                    std::fwrite(block, 1, n, out);
                if (in != nullptr)
                    std::fclose(in);
                if (out != nullptr)
                    std::fclose(out);
            }
        }
        Output::err("\nFlushing cache...\nWriting finished successfully.\n");
        // One save stores the session and clears the pending write, after all tracks are done.
        // With --multi the disc stays open for further sessions.
        if (!simulate) {
            copy.preparer = master.preparer;
            tm.sessions_.push_back(copy);
            tm.closed_ = !multi;
            td.pendingWrite_ = -1;
            dst.save();
        }
        Output::err("On-the-fly CD copying finished successfully.\n");
        return 0;
    } catch (SimError* error) {
        // The error is thrown as a pointer that this handler owns, so its message must be printed
        // before the delete.
        Output::err("ERROR: %s\n", error->message().c_str());
        delete error;
        return 1;
    }
}
