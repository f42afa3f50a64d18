// One writer's share of a job: the project's kind and tracks, and making the image with
// mkisofs.
#include "jobs/WriterJob.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Version.h"
#include "jobs/JobContext.h"
#include "jobs/JobProbes.h"
#include "jobs/JobReporter.h"
#include "jobs/JobSettings.h"
#include "parsers/MkisofsOutput.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"
#include "spool/Session.h"
#include "tools/Process.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/stat.h>

namespace {

// Works out what kind of project a job holds and runs mkisofs to make its image. Tracks::of()
// judges the kind by the first track, and runMkisofs() needs at least one track. It has
// configureMkisofs() turn the settings, the user's burn options and the state of the disc into
// arguments and start the program, then reads the output line by line. takeMkisofsLine() passes
// each line to the client and puts sizes and progress into the writer's status slot. A timeout or
// a failed result ends the run with an exception.
bool startsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Boot images of these sizes are floppy images, which El Torito emulates.
bool isFloppySize(long long size)
{
    return size == 1228800 || size == 1474560 || size == 2949120;
}
// A boot image that is no floppy image is booted without emulation below this size (10 MB) and as
// a hard disk from it on.
const long long HardDiskBootBytes = 10485760;

// The text cut to at most max bytes.
std::string cut(std::string text, size_t max)
{
    if (text.size() > max)
        text.resize(max);
    return text;
}

} // namespace

const char* const WriterJob::Preparer = "Pyxserver " PYX_VERSION;

const char* WriterJob::kindLetter(Kind kind)
{
    return kind == Audio ? "A" : kind == Image ? "I" : "S";
}

// Trailing slashes are dropped: track "/p" with "boot.img/" gives "/p/boot.img". An empty
// bootImage gives the track folder itself, which holdsBootImage() turns down as no regular file.
std::string WriterJob::bootImagePath(const std::string& track, const String& bootImage)
{
    std::string path = track + "/" + bootImage.cText();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool WriterJob::holdsBootImage(const std::string& track, const String& bootImage)
{
    struct stat st;
    return stat(bootImagePath(track, bootImage).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

WriterJob::Tracks WriterJob::Tracks::of(Session& session)
{
    Tracks tracks;
    for (const Path* track = session.rewindTracks(); track; track = session.nextTrack())
        tracks.paths.push_back(track->cText());
    if (!tracks.paths.empty()) {
        // Only the first track decides. The folder test comes before the name test, so a folder
        // with ".wav" in its name is still Data. Without tracks, kind keeps its default.
        const std::string& first = tracks.paths.front();
        struct stat st;
        if (stat(first.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            tracks.kind = Data;
        else if (first.find(".wav") != std::string::npos)
            tracks.kind = Audio;
        else
            tracks.kind = Image;
    }
    return tracks;
}

WriterJob::WriterJob(JobContext& context, const Tracks* tracks)
    : context_(context), reporter_(context.reporter()), settings_(context.settings()),
      tracks_(tracks)
{
}

WriterStatus& WriterJob::slot() const
{
    return context_.slot();
}

int WriterJob::writerIndex() const
{
    return context_.writer();
}

const std::string& WriterJob::firstTrack() const
{
    if (!tracks_ || tracks_->paths.empty())
        throw new Exception("empty session");
    return tracks_->paths.front();
}

// Splits at blanks and tabs, with no quoting, so one word cannot contain a blank: " -a  -b " gives
// "-a" and "-b". Each word goes through "%s", because addArg takes a format and a percent sign in
// the settings must stay as it is.
void WriterJob::addConfigWords(Process& p, const String& value)
{
    std::string words = value.cText();
    const char* blanks = " \t";
    for (size_t at = words.find_first_not_of(blanks); at != std::string::npos;) {
        size_t end = words.find_first_of(blanks, at);
        p.addArg("%s",
            words.substr(at, end == std::string::npos ? std::string::npos : end - at).c_str());
        at = end == std::string::npos ? end : words.find_first_not_of(blanks, end);
    }
}

void WriterJob::addToolLog(Process& p)
{
    JobDriveReporter names(reporter_, settings_);
    std::unique_ptr<String> file(names.nextToolLogFile());
    if (file && !file->isEmpty())
        p.setOutputCopy(file->cText());
}

const char* const WriterJob::SilenceVariable = "PYX_TOOL_SILENCE";

int WriterJob::silenceLimit(int limit)
{
    // Read once, on the first call, so a later change of the variable has no effect. The whole
    // text must be a positive number: "30" caps at 30 seconds, "30s" or "0" sets no cap.
    static const int cap = [] {
        const char* text = std::getenv(SilenceVariable);
        char* end = nullptr;
        long n = text ? std::strtol(text, &end, 10) : 0;
        return text && end != text && *end == '\0' && n > 0 && n < INT_MAX ? (int)n : INT_MAX;
    }();
    // The variable can shorten a limit but never lengthen it.
    return limit < cap ? limit : cap;
}

void WriterJob::runMkisofs()
{
    WriterStatus& status = slot();
    status.percent = 0;
    status.state = WriterStatus::CreatingImage;
    context_.enter(JobState::Imaging);
    Log::instance().log(2, String::EMPTY + "Server::run_mkisofs " + firstTrack().c_str());
    Process mkisofs(settings_.mkisofs.cText());
    // With this option mkisofs only reports the size the image would have and writes no image.
    if (settings_.imageOnTheFly)
        mkisofs.addArg("-print-size");
    // A cancel stops it at once, also while it reads a large file in silence.
    std::shared_ptr<CancelSignal> cancel = context_.stopOnCancel(mkisofs);
    // This call also starts the program, so whatever has to be set on the process must come before
    // it or inside it.
    configureMkisofs(mkisofs);
    std::string lastLine; // its last message of its own
    for (;;) {
        const char* line;
        try {
            line = mkisofs.readLine(silenceLimit(MkisofsLineSeconds));
        } catch (Exception* e) {
            std::unique_ptr<Exception> owned(e);
            // Only the silence timeout is turned into an error of its own; another exception goes
            // on to the caller, released from owned so that it is not deleted on the way.
            if (!e->getMessage().equals("timeout"))
                throw owned.release();
            mkisofs.terminate();
            throw new Exception("mkisofs timeout");
        }
        if (!line)
            break;
        // Kept for hintMkisofsFailure(), since the reason of a failure is known only after the
        // output has ended.
        if (MkisofsOutput::isOwnMessage(line))
            lastLine = line;
        takeMkisofsLine(line);
        if (context_.cancelRequested()) {
            mkisofs.terminate();
            context_.checkCancel();
        }
    }
    if (mkisofs.getResult() != 0) {
        hintMkisofsFailure(lastLine);
        throw new Exception("can't make CD-image");
    }
}

void WriterJob::hintMkisofsFailure(const std::string& message)
{
    if (!message.empty())
        reporter_.sendLine("HINT", "mkisofs: %s", message.c_str());
}

// Each line goes to the client as it is; those with a known form also update the slot. Extents are
// sectors of 2 KB, hence the doubling.
void WriterJob::takeMkisofsLine(const char* line)
{
    reporter_.sendLine("MKISOFS", "%s", line);
    DiscInfo& disc = slot().disc;
    int sectors;
    if (std::sscanf(line, "Total extents scheduled to be written = %d", &sectors) == 1)
        disc.imageSectors = sectors;
    const char* p = line;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p < '0' || *p > '9')
        return;
    char* rest = nullptr;
    long n = std::strtol(p, &rest, 10);
    // Tested before the plain blank below, which would match this line too. "1000 extents written"
    // sets imageKB to 2000 and logs 1 MB.
    if (startsWith(rest, " extents written")) {
        disc.imageKB = (int)(n * 2);
        Log::instance().log(
            2, String::EMPTY + "mkisofs extentsWritten = " + (int)(n * 2 / 1024) + " MB");
    } else if (*rest == ' ') {
        // A number followed by a blank is a count of extents so far: 350 is sent as 700 KByte.
        reporter_.sendLine("HINT", "KByte %ld", n * 2);
    } else if (*rest == '.') {
        // strtol stopped at the point, so the number is read again from p: "12.34% done" sends
        // 12.34 and puts 12 into the slot.
        double percent = std::atof(p);
        reporter_.sendLine("HINT", "%s %f", "percentDone", percent);
        slot().percent = (int)std::lround(percent);
    }
}

void WriterJob::configureMkisofs(Process& p)
{
    BurnOptions& options = reporter_.options();
    DiscInfo& disc = slot().disc;
    bool cdR = startsWith(disc.mediumType.cText(), "CD-R");
    bool dvd = startsWith(disc.mediumType.cText(), "DVD");
    // The session addresses are needed for "-C" below. They are read from the drive only for a CD
    // that is not known to be blank and whose addresses are still missing; disc refers to the slot
    // itself, not to a copy.
    if (!(disc.lastSessionStart >= 0 && disc.nextWritable >= 0) && disc.isBlank != 1 && cdR)
        JobProbes(context_).readMultiSessionInfo();
    addToolLog(p);

    addConfigWords(p, settings_.mkisofsArgs);

    const std::string& track = firstTrack();
    if (!options.bootImage.isEmpty()) {
        p.addArg("-eltorito-boot");
        p.addArg("%s", options.bootImage.cText());
        // mkisofs gets the boot image relative to the project, while the size check here needs the
        // full path.
        std::string bootFile = bootImagePath(track, options.bootImage);
        struct stat st;
        long long size = stat(bootFile.c_str(), &st) == 0 ? (long long)st.st_size : 0;
        // A 1474560-byte file gets no option, as floppy emulation is the default of mkisofs; one
        // of 2048 bytes gets "-no-emul-boot", one of 20 MB "-hard-disk-boot". A file that cannot
        // be read counts as size 0.
        if (!isFloppySize(size))
            p.addArg(size < HardDiskBootBytes ? "-no-emul-boot" : "-hard-disk-boot");
    }
    if (options.hfs)
        p.addArg("-hfs");
    if (options.joliet)
        p.addArg("-joliet");
    p.addArg("-follow-links");
    p.addArg("-full-iso9660-filenames");
    if (options.rockRidge)
        p.addArg("-rational-rock");
    p.addArg("-verbose");
    p.addArg("-gui");
    const WriterEntry& entry = context_.entry();
    // Without "-o" mkisofs writes the image to its standard output.
    if (!settings_.imageOnTheFly && !dvd) {
        p.addArg("-o");
        p.addPathArg(entry.imageFile.cText());
    }

    std::string volumeID = options.volumeID.cText();
    if (volumeID.empty()) {
        time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        char text[32];
        strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
        volumeID = text;
        // HFS uses the colon as its path separator, so it cannot stand in a volume name: "14:30"
        // becomes "14_30".
        if (options.hfs)
            for (char& c : volumeID)
                if (c == ':')
                    c = '_';
    }
    p.addArg("-volid");
    // The ISO 9660 volume descriptor has fields of fixed length for the volume name, preparer and
    // publisher, so each text is cut before it is passed on.
    p.addArg("%s", cut(volumeID, MaxVolumeID).c_str());

    std::unique_ptr<String> preparer(reporter_.textHook(String(Preparer)));
    p.addArg("-p");
    p.addArg("%s", cut(preparer->cText(), MaxPreparer).c_str());

    JobRequester requester = reporter_.requester();
    time_t connected = requester.connectedAt;
    struct tm local;
    localtime_r(&connected, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d %H:%M:%S", &local);
    std::string publisher = std::string(stamp) + ", User: " + requester.userID.cText() +
        ", Org: " + settings_.organization.cText();
    p.addArg("-P");
    p.addArg("%s", cut(publisher, MaxPublisher).c_str());

    // "-C" places the new session behind the last one, and "-M" merges the old session's files
    // into the new directory. When the user wants the old contents hidden, "-M" is left out and
    // only the new files show.
    if (disc.nextWritable > 0 && cdR) {
        p.addArg("-C");
        p.addArg("%d,%d", disc.lastSessionStart, disc.nextWritable);
        if (!options.blankTOC && !options.hideContents) {
            p.addArg("-M");
            p.addArg("%s", entry.devArg.cText());
        }
    }

    std::string defaults = settings_.defaultFilesDir.cText();
    while (defaults.size() > 1 && defaults.back() == '/')
        defaults.pop_back();
    struct stat st;
    // The default files are an extra source beside the project; a folder that is not there is left
    // out, so that mkisofs does not fail on it.
    if (!defaults.empty() && stat(defaults.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        p.addPathArg(defaults);
    // The project is named relative to the track folder handed to start().
    p.addArg(".");
    p.logCommandLine();
    p.start(track.c_str(), settings_.imageOnTheFly && cdR);
}
