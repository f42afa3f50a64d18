// cdrecord-dummy's writing run: tracks from files, standard input or a source drive onto the
// virtual disc, with the real tool's announcements, count-down, progress and fixation.
#include "CdrecordDummy.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "DiscImage.h"
#include "Input.h"
#include "LockedDrive.h"
#include "Output.h"
#include "SimError.h"
#include "VolumeHeader.h"
#include "WavFile.h"

namespace {
const char* const kProg = "cdrecord-dummy";
const long kAudioSector = 2352;
// Added to the capacity when -overburn is given; 4500 blocks are one minute at 75 blocks a second.
// Writing past that point still ends in a write error.
const long kOverburnBlocks = 4500;

// Minutes, seconds and frames, with 75 blocks to the second. 10000 blocks give 2 minutes, 133 % 60
// = 13 seconds and 25 frames, printed as 02:13.25.
std::string clock(long blocks)
{
    return Output::format("%02ld:%02ld.%02ld", blocks / 4500, blocks / 75 % 60, blocks % 75);
}
} // namespace

// Where the data of one track comes from while it is written.
struct CdrecordDummy::Source {
    int fd = -1; // standard input or an image file
    std::unique_ptr<DiscImage> disc; // the copy source drive's disc
    std::unique_ptr<LockedDrive> locked; // that drive, locked for reading
    std::string pcm; // audio data
    long blocks = -1; // blocks to write; -1 until the input ends
    long padBlocks = 0;
};

struct CdrecordDummy::PlannedTrack {
    TrackSpec spec;
    Source source;
};

// The writing run once the drive is locked: where the next track starts, and what the
// run has written.
struct CdrecordDummy::WriteRun {
    WriteRun(LockedDrive& locked, int index) : locked(locked), d(locked.drive()), index(index) { }
    LockedDrive& locked;
    Drive& d;
    int index;
    int speed = 1;
    long limit = 0; // the first block past what the disc takes
    long lba = 0;
    long written = 0;
    std::unique_ptr<DiscImage> disc; // null in dummy mode
    Session session;
    std::vector<char> buffer;
};

// How far one track has come.
struct CdrecordDummy::TrackProgress {
    long trackBlocks = 0; // written, padding included
    long dataBlocks = 0; // of those, blocks that came from the source
    long totalBlocks = -1; // the track's blocks, padding included; -1 while unknown
    bool inputDone = false;
};

int CdrecordDummy::openCopySource(const TrackSpec& spec, int writer, Source& src)
{
    int sourceIndex = room_.resolveDevice(spec.path);
    if (sourceIndex < 0 || sourceIndex == writer) {
        Output::err("%s: No such file or directory. Cannot open '%s'.\n", kProg, spec.path.c_str());
        return 255;
    }
    src.locked.reset(new LockedDrive(room_, sourceIndex, false));
    const Drive& sd = src.locked->drive();
    src.disc.reset(new DiscImage(src.locked->discImagePath(), false));
    // As cdrecord, the size comes from the volume descriptor at sector 16 of the device.
    VolumeHeader header(*src.disc, 0);
    if (!sd.mediumReady() || !header.found()) {
        Output::err("%s: Cannot read ISO-9660 header from '%s'.\n", kProg, spec.path.c_str());
        return 255;
    }
    src.blocks = header.volumeBlocks();
    return 0;
}

int CdrecordDummy::openAudioSource(const TrackSpec& spec, Source& src)
{
    src.pcm = WavFile::readPcm(spec.path);
    if (spec.pad && src.pcm.size() % kAudioSector != 0)
        src.pcm.append(kAudioSector - src.pcm.size() % kAudioSector, '\0');
    src.blocks = (static_cast<long>(src.pcm.size()) + kAudioSector - 1) / kAudioSector;
    return 0;
}

int CdrecordDummy::openStandardInput(const TrackSpec& spec, Source& src)
{
    src.fd = 0;
    if (spec.tsizeBytes >= 0)
        src.blocks = (spec.tsizeBytes + 2047) / 2048;
    return 0;
}

int CdrecordDummy::openImageFile(const TrackSpec& spec, Source& src)
{
    src.fd = open(spec.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (src.fd < 0 || fstat(src.fd, &st) != 0) {
        Output::err("%s: No such file or directory. Cannot open '%s'.\n", kProg, spec.path.c_str());
        return 255;
    }
    long bytes = spec.tsizeBytes >= 0 ? spec.tsizeBytes : static_cast<long>(st.st_size);
    src.blocks = (bytes + 2047) / 2048;
    return 0;
}

int CdrecordDummy::openSource(const TrackSpec& spec, int writer, Source& src)
{
    int refused = spec.isosize ? openCopySource(spec, writer, src)
        : spec.audio           ? openAudioSource(spec, src)
        : spec.path == "-"     ? openStandardInput(spec, src)
                               : openImageFile(spec, src);
    if (refused == 0 && !spec.audio)
        src.padBlocks = (spec.padBytes + 2047) / 2048 + (spec.pad ? 15 : 0);
    return refused;
}

bool CdrecordDummy::readFromDescriptor(
    Source& src, TrackProgress& progress, long dataWant, long& got, char* buffer)
{
    long bytes = Input::readFully(src.fd, buffer, dataWant * 2048);
    long blocks = (bytes + 2047) / 2048;
    if (bytes < dataWant * 2048)
        progress.inputDone = true;
    if (src.blocks < 0) {
        got = blocks;
        if (progress.inputDone) {
            src.blocks = progress.trackBlocks + blocks;
            progress.totalBlocks = src.blocks + src.padBlocks;
        }
    } else if (progress.inputDone) {
        Output::err("\n%s: Input buffer error, aborting.\n", kProg);
        return false;
    }
    return true;
}

bool CdrecordDummy::readFromCopySource(
    PlannedTrack& p, const TrackProgress& progress, long dataWant, char* buffer)
{
    Source& src = p.source;
    if (src.locked->drive().fault_ == "eject-mid-read" && progress.trackBlocks > 0 &&
        progress.trackBlocks * 2 >= src.blocks) {
        // The source's medium left half-way: its block device reads no more.
        src.locked->openTrayUnderReader();
        Output::err("\n%s: No medium found. Cannot read from '%s'.\n", kProg, p.spec.path.c_str());
        Output::err("%s: Input buffer error, aborting.\n", kProg);
        return false;
    }
    src.disc->read(progress.trackBlocks, dataWant, buffer);
    return true;
}

long CdrecordDummy::announceTracks(
    const std::vector<PlannedTrack>& plan, const Medium& m, bool& sizeKnown)
{
    long total = 0;
    sizeKnown = true;
    for (size_t i = 0; i < plan.size(); i++) {
        const Source& src = plan[i].source;
        int number = m.nextTrackNumber() + static_cast<int>(i);
        if (src.blocks < 0) {
            sizeKnown = false;
            Output::err("Track %02d: data  unknown length\n", number);
            continue;
        }
        long blocks = src.blocks + src.padBlocks;
        total += blocks + (i > 0 && !opt_.dao ? 150 : 0);
        if (plan[i].spec.audio)
            Output::err("Track %02d: audio %4ld MB (%s) nopreemp%s\n", number,
                static_cast<long>(src.pcm.size() / 1048576), clock(blocks).c_str(),
                plan[i].spec.pad ? " pad" : "");
        else
            Output::err("Track %02d: data  %4ld MB        %s\n", number, blocks * 2048 / 1048576,
                src.padBlocks > 0 ? Output::format(" padsize:  %ld KB", src.padBlocks * 2).c_str()
                                  : "");
    }
    return total;
}

bool CdrecordDummy::writeTrack(WriteRun& run, PlannedTrack& p, int trackNumber)
{
    Source& src = p.source;
    Drive& d = run.d;
    Track track;
    track.number = trackNumber;
    track.audio = p.spec.audio;
    track.start = run.lba;
    Output::err("Starting new track at sector: %ld\n", run.lba);
    long perSecond = 75L * run.speed;
    TrackProgress progress;
    progress.totalBlocks = src.blocks < 0 ? -1 : src.blocks + src.padBlocks;
    long totalMb = progress.totalBlocks < 0
        ? 0
        : progress.totalBlocks * (track.audio ? kAudioSector : 2048) / 1048576;
    long& trackBlocks = progress.trackBlocks;
    const long& totalBlocks = progress.totalBlocks;
    for (;;) {
        // At most a second of writing, and a quarter of the track, per step: progress
        // shows even on a small track, and a fault can strike half-way.
        long want = perSecond;
        if (totalBlocks >= 0)
            want = std::min(want, std::max(16L, totalBlocks / 4));
        if (totalBlocks >= 0 && trackBlocks + want > totalBlocks)
            want = totalBlocks - trackBlocks;
        if (want <= 0)
            break;
        run.buffer.assign(static_cast<size_t>(want * 2048), '\0');
        long got = want;
        if (trackBlocks < (src.blocks < 0 ? trackBlocks + want : src.blocks) &&
            !progress.inputDone) {
            long dataWant = src.blocks < 0 ? want : std::min(want, src.blocks - trackBlocks);
            if (src.fd >= 0) {
                if (!readFromDescriptor(src, progress, dataWant, got, run.buffer.data()))
                    return false;
            } else if (src.disc) {
                if (!readFromCopySource(p, progress, dataWant, run.buffer.data()))
                    return false;
            }
            progress.dataBlocks = trackBlocks + std::min(got, dataWant);
        }
        if (run.lba + trackBlocks + got > run.limit ||
            (d.fault_ == "write-error" && trackBlocks * 2 >= std::max(totalBlocks, 2L))) {
            Output::err("\n");
            senseFailure("write_g1", "2A 00 00 00 1F 40 00 00 1F 00", 3, "Medium Error", 0x0C, 0x00,
                "write error");
            Output::err(
                "write track data: error after %ld bytes\n", (run.written + trackBlocks) * 2048);
            Output::err("%s: A write error occured.\n%s: Please properly read the error "
                        "message above.\n",
                kProg, kProg);
            return false;
        }
        if (d.fault_ == "stall" && trackBlocks * 2 >= std::max(totalBlocks, 2L) && trackBlocks > 0)
            Output::stall();
        if (d.fault_ == "crash" && trackBlocks * 2 >= std::max(totalBlocks, 2L) &&
            trackBlocks > 0) {
            std::raise(SIGKILL);
        }
        if (run.disc && !track.audio && got > 0)
            run.disc->write(run.lba + trackBlocks, got, run.buffer.data());
        trackBlocks += got;
        pace_.wait(static_cast<double>(got) / perSecond);
        long doneMb = trackBlocks * (track.audio ? kAudioSector : 2048) / 1048576;
        // A frontend counts a track as done at the line whose written figure equals its
        // size, so that line comes once, at the end; the last partial megabyte before it
        // shows one less.
        if (totalBlocks >= 0 && trackBlocks < totalBlocks && totalMb > 0 && doneMb >= totalMb)
            doneMb = totalMb - 1;
        if (totalBlocks >= 0)
            Output::err("\rTrack %02d: %4ld of %4ld MB written (fifo 100%%) [buf  99%%] %5.1fx.",
                track.number, doneMb, totalMb, static_cast<double>(run.speed));
        else
            Output::err("\rTrack %02d: %4ld MB written (fifo 100%%) [buf  99%%] %5.1fx.",
                track.number, doneMb, static_cast<double>(run.speed));
        if (got == 0)
            break;
    }
    Output::err("\n");
    track.length = trackBlocks;
    track.dataBlocks = track.audio ? trackBlocks : progress.dataBlocks;
    if (track.audio) {
        track.audioBytes = static_cast<long>(src.pcm.size());
        if (!opt_.dummy) {
            FILE* file = std::fopen(room_.audioPath(run.index, track.number).c_str(), "wb");
            if (file == nullptr)
                throw new SimError("cannot write the audio track", 255);
            std::fwrite(src.pcm.data(), 1, src.pcm.size(), file);
            std::fclose(file);
        }
    }
    long bytes = track.audio ? track.audioBytes : track.dataBlocks * 2048;
    Output::err("Track %02d: Total bytes read/written: %ld/%ld (%ld sectors).\n", track.number,
        bytes, track.length * (track.audio ? kAudioSector : 2048), track.length);
    run.session.tracks.push_back(track);
    run.lba += trackBlocks;
    run.written += trackBlocks;
    return true;
}

void CdrecordDummy::fixate(WriteRun& run, long current)
{
    Drive& d = run.d;
    Medium& m = d.medium_;
    double seconds = static_cast<double>(run.written) / (75.0 * run.speed);
    Output::err("Writing  time: %8.3fs\n", seconds);
    Output::err("Average write speed %5.1fx.\nMin drive buffer fill was 99%%\n",
        static_cast<double>(run.speed));
    if (opt_.dummy)
        Output::err("WARNING: Some drives don't like fixation in dummy mode.\n");
    Output::err("Fixating...\n");
    long overhead = current == m.capacity_ ? 11250 : 6750;
    long fixation = ((overhead / 75) / run.speed) * (m.erasable() ? 55 : 35) * 4 / 100;
    for (long s = 0; s < fixation; s++)
        pace_.wait(1);
    Output::err("Fixating time: %8.3fs\n", static_cast<double>(fixation));
    if (!opt_.dummy) {
        for (const Track& t : run.session.tracks) {
            if (t.audio)
                continue;
            VolumeHeader header(*run.disc, t.start);
            if (header.found())
                run.session.preparer = header.preparer();
            break;
        }
        m.sessions_.push_back(run.session);
        m.closed_ = !opt_.multi;
        d.pendingWrite_ = -1;
        run.locked.save();
    }
    long written = run.written;
    Output::err("%s: fifo had %ld puts and %ld gets.\n", kProg, written / 32 + 1, written / 32 + 1);
    Output::err(
        "%s: fifo was 0 times empty and %ld times full, min fill was 97%%.\n", kProg, written / 40);
}

int CdrecordDummy::write()
{
    std::vector<PlannedTrack> plan(opt_.tracks.size());
    for (size_t i = 0; i < opt_.tracks.size(); i++)
        plan[i].spec = opt_.tracks[i];

    int index = resolveDrive();
    // Open the inputs first, as cdrecord does, so that a missing file fails before the drive is touched.
    for (PlannedTrack& p : plan)
        if (int refused = openSource(p.spec, index, p.source))
            return refused;
    if (opt_.waiti) {
        struct pollfd wait = {0, POLLIN, 0};
        while (poll(&wait, 1, -1) < 0 && errno == EINTR) {
        }
    }

    LockedDrive locked(room_, index, true);
    locked.applyAutoload(false);
    header(locked, true);
    Drive& d = locked.drive();
    if (int refused = refuseToWrite(d, true))
        return refused;
    Medium& m = d.medium_;

    bool sizeKnown = true;
    long total = announceTracks(plan, m, sizeKnown);
    Output::err("Total size:     %4ld MB (%s) = %ld sectors\n", total * 2048 / 1048576,
        clock(total).c_str(), total);
    long next = m.nextWritable();
    Output::err("Lout start:     %4ld MB (%s) = %ld sectors\n", (next + total) * 2048 / 1048576,
        clock(next + total).c_str(), next + total);
    Output::err("Current Secsize: 2048\n");
    printAtip(locked);
    if (d.fault_ == "high-speed-medium") {
        Output::err("Trying to use high speed medium on low speed writer.\n");
        return 255;
    }
    long current = next < 0 ? 0 : m.capacity_ - next;
    long remaining = current - total;
    Output::err("Blocks total: %ld Blocks current: %ld Blocks remaining: %ld\n", m.capacity_,
        current, remaining);
    if ((sizeKnown && remaining < 0) || d.fault_ == "may-not-fit") {
        Output::err("WARNING: Data may not fit on current disk.\n");
        if (!opt_.overburn)
            Output::err(
                "Notice: Use -overburn option to write more than the official disk capacity.\n");
    }
    if (opt_.burnfree)
        Output::err("Turning BURN-Free on\n");
    WriteRun run(locked, index);
    run.speed = d.maxSpeed(m.type_);
    if (opt_.speed > 0 && opt_.speed < run.speed)
        run.speed = opt_.speed;
    if (run.speed < 1)
        run.speed = 1;
    const char* mode = opt_.dummy ? "dummy" : "real";
    Output::err("Speed set to %d KB/s\n", run.speed * 176);
    Output::err("Starting to write CD/DVD at speed %5.1f in %s %s mode for %s session.\n",
        static_cast<double>(run.speed), mode, opt_.dao ? "SAO" : "TAO",
        opt_.multi ? "multi" : "single");
    // A frontend stops a run that will not fit, or a multi-session run that would leave no
    // room for another session, when it reads this line: give it a real moment for that
    // even when PYXSIM_SPEEDUP asks for no waiting.
    bool frontendStops = (sizeKnown && remaining < 0 && !opt_.overburn) ||
        (d.fault_ == "may-not-fit" && !opt_.overburn) || (opt_.multi && remaining <= 11249);
    // A reader of lines sees the count-down line once it has ended: at the first run of
    // backspaces, or at the line feed after " Operation starts." when there is no count-down.
    // The real moment comes after that end.
    Output::err("Last chance to quit, starting %s write in %4d seconds.", mode, opt_.gracetime);
    for (int left = opt_.gracetime - 1; left >= 0; left--) {
        pace_.wait(1);
        Output::err("\b\b\b\b\b\b\b\b\b\b\b\b\b%4d seconds.", left);
        if (frontendStops && left == opt_.gracetime - 1)
            pace_.waitAtLeast(0, 1.0);
    }
    Output::err(" Operation starts.\n");
    if (frontendStops && opt_.gracetime == 0)
        pace_.waitAtLeast(0, 1.0);
    if (opt_.waiti || plan.front().source.fd == 0)
        Output::err("Waiting for reader process to fill input buffer ... input buffer ready.\n");
    if (m.damaged_ || m.isPressed() || d.fault_ == "no-writable-address" || next < 0) {
        Output::err("%s: Cannot read first writable address\n", kProg);
        return 255;
    }
    Output::err("Performing OPC...\n");
    if (opt_.dao)
        Output::err("Sending CUE sheet...\n");

    // From here blocks reach the disc: a run killed now leaves a pending write that the next
    // run resolves (the session is not there; a write-once disc is damaged).
    if (!opt_.dummy) {
        d.pendingWrite_ = next;
        locked.save();
        run.disc.reset(new DiscImage(locked.discImagePath(), true));
    }
    run.limit = m.capacity_ + (opt_.overburn ? kOverburnBlocks : 0);
    run.lba = next;
    for (size_t i = 0; i < plan.size(); i++) {
        if (i > 0 && !opt_.dao)
            run.lba += 150;
        if (!writeTrack(run, plan[i], m.nextTrackNumber() + static_cast<int>(i))) {
            if (!opt_.dummy) {
                // The drive gave up: an erasable disc keeps what it had, a write-once disc
                // now carries an unfinished session.
                d.pendingWrite_ = -1;
                if (!m.erasable())
                    m.damaged_ = true;
                locked.save();
            }
            return 255;
        }
    }
    fixate(run, current);
    if (opt_.eject) {
        d.trayOpen_ = true;
        d.swapPending_ = true;
        locked.save();
    }
    return 0;
}
