// cdrecord-dummy: a cdrecord (wodim 1.1.11) that drives the virtual drives of the machine room.
#pragma once

#include <string>
#include <vector>

#include "MachineRoom.h"
#include "Pace.h"

class LockedDrive;

class CdrecordDummy {
public:
    CdrecordDummy();
    // Runs one cdrecord command line (argv[0] is the program name); returns the exit status.
    // Everything goes to standard error except the "-msinfo" answer, as with the real tool.
    int run(int argc, char** argv);

private:
    // One track of the command line: a file, "-" (standard input), or the copy source.
    struct TrackSpec {
        std::string path;
        bool audio = false;
        bool pad = false;
        bool isosize = false;
        long tsizeBytes = -1;
        long padBytes = 0;
    };
    struct Options {
        std::string dev;
        int verbose = 0;
        int scsiVerbose = 0;
        int speed = -1;
        int gracetime = 9;
        std::string blank;
        bool version = false, help = false, scanbus = false, inq = false, toc = false, atip = false;
        bool msinfo = false, eject = false, load = false, multi = false, dummy = false,
             overburn = false;
        bool waiti = false, dao = false, burnfree = false;
        std::vector<TrackSpec> tracks;
    };

    void parse(int argc, char** argv);
    int scanbus();
    int inquiry();
    int toc();
    int atip();
    int msinfo();
    int tray(bool open);
    int blank();
    int write();

    int resolveDrive();
    void header(LockedDrive& locked, bool writing);
    void printAtip(const LockedDrive& locked);
    void testUnitReady(LockedDrive& locked, bool& ready);
    // Prints a failed SCSI command with its sense data in cdrecord's layout.
    void senseFailure(const char* name, const char* cdb, int key, const char* keyText, int code,
        int qual, const char* codeText);
    int noDisk();
    // cdrecord's refusals before a blank or write, in its order: a drive that cannot write,
    // a disk to re-load (reloadFault: writing only), no medium, a DVD. 255 after the
    // message, 0 when the drive may go on.
    int refuseToWrite(const Drive& d, bool reloadFault);

    // The writing run (CdrecordWrite.cpp), one function per step and per kind of source.
    struct Source;
    struct PlannedTrack;
    struct WriteRun;
    struct TrackProgress;
    // Opens the source of a track before the writer is touched: 0, or 255 after
    // cdrecord's message. writer is the index of the drive written to.
    int openSource(const TrackSpec& spec, int writer, Source& src);
    // The copy source drive ("-isosize"): its size from the ISO 9660 header.
    int openCopySource(const TrackSpec& spec, int writer, Source& src);
    // An audio file: its samples, padded to whole sectors with "-pad".
    int openAudioSource(const TrackSpec& spec, Source& src);
    // "-": standard input, of the size "tsize=" gives or unknown.
    int openStandardInput(const TrackSpec& spec, Source& src);
    // An image file of the size its length or "tsize=" gives.
    int openImageFile(const TrackSpec& spec, Source& src);
    // The next dataWant blocks of a descriptor source into buffer (got: blocks taken);
    // false after the message when the input ended before the size it announced.
    bool readFromDescriptor(
        Source& src, TrackProgress& progress, long dataWant, long& got, char* buffer);
    // The next dataWant blocks of the copy source's disc into buffer; false after the
    // message when its medium left half-way ("eject-mid-read").
    bool readFromCopySource(
        PlannedTrack& p, const TrackProgress& progress, long dataWant, char* buffer);
    // The "Track NN:" lines before the writing; returns the blocks of the tracks of known
    // size, sizeKnown false when one's size is unknown.
    long announceTracks(const std::vector<PlannedTrack>& plan, const Medium& m, bool& sizeKnown);
    // Writes one track at run.lba with its progress lines; false after the message when
    // the input or the drive failed.
    bool writeTrack(WriteRun& run, PlannedTrack& p, int trackNumber);
    // The fixation after the last track, and the new session on the disc (current: the
    // blocks that were free before the run).
    void fixate(WriteRun& run, long current);

    Options opt_;
    MachineRoom room_;
    Pace pace_;
};
