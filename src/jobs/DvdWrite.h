// The DVD runs of a writer job: the medium report of dvd+rw-mediainfo, formatting with
// dvd+rw-format, writing and blanking with growisofs.
//
// Each run works on the writer whose slot and block device it is given, on the
// calling thread (the thread that holds that writer), and reports to the client
// through the session's JobReporter: the tools' lines as "MKISOFS" lines, progress as
// "HINT" lines. Every run throws new Exception on failure (the messages are listed
// with each run); a child still running when an exception leaves is killed and
// reaped.
//
// growisofs runs through "/usr/bin/env", which gives the child alone the variables
// MKISOFS (the configured mkisofs) and, outside simulation, a PATH whose first folder
// holds "genisoimage" and "mkisofs" links to that mkisofs: growisofs 7.1 ignores
// MKISOFS and runs the "genisoimage" it finds through PATH.
#pragma once

#include "foundation/String.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CancelSignal;
class JobReporter;
class Process;
class WriterStatus;
struct JobSettings;

// The writer a DVD run works on.
struct DvdDrive {
    WriterStatus* slot; // the writer's status slot (state, progress, DiscInfo)
    String blockDevice; // "/dev/sr0"
    String toolLogFile; // a copy of the tool's output goes there; empty: none
    const JobSettings* settings; // the job's tool paths and simulation (not owned)
    // The job's cancel signal: formatting, writing and blanking stop at once when it is
    // raised (but not once the fixation has begun). Null: they run to their end.
    std::shared_ptr<CancelSignal> cancel;
};

// What growisofs is to write, and how.
struct GrowisofsPlan {
    bool append = false; // "-M": add a session; else "-Z"
    String imagePath; // an image project's image; empty for a data project
    bool tty = false; // blankTOC or format: ",tty" after "notray"
    bool dryRun = false; // laser off
    bool overburn = false; // the item overburnSupport
    int speed = 0; // "-speed=" when above 0
    bool dvdVideo = false; // asked for, and the data track holds VIDEO_TS
    std::vector<std::string> mkisofsArgs; // a data project's mkisofs arguments
    String workingDir; // a data project's data track folder
    // For a data project: adds the mkisofs arguments to growisofs and starts it (in
    // place of mkisofsArgs and workingDir); the tool log is set before.
    std::function<void(Process&)> startData;
};

class DvdWrite {
public:
    static constexpr int LineSeconds = 120; // mediainfo, format, blanking: per line

    // "-M" (true) or "-Z": a session is added only to a data project's medium that is
    // not blank, when neither blankTOC nor format asks for a fresh start.
    static bool appendsSession(bool blankTOC, bool format, bool dataProject, int isBlank);
    // growisofs's arguments after the program, in order (see GrowisofsPlan).
    static std::vector<std::string> growisofsArguments(
        const GrowisofsPlan& plan, const String& blockDevice);

    // dvd+rw-mediainfo on the drive into its DiscInfo (mediumType, isBlank). In
    // simulation the medium type asked for (medium, when not empty) is taken first, and
    // then the configured tool runs as in real mode (the simulator's stand-in). A
    // non-zero exit status is only logged. Throws "run_DVDplusRW_mediainfo timeout".
    static void mediainfo(DvdDrive& drive, const String& medium);
    // dvd+rw-format (with "-force" when force): the hint "dvd-format started", the
    // progress as "percentDone" hints and in the slot. A non-zero exit status is only
    // logged. Throws "run_DVDplusRW_format timeout".
    static void format(JobReporter& session, DvdDrive& drive, bool force);
    // Writes plan with growisofs. Ends with the hint "capacity" + total, free and
    // remaining kilobytes. Throws "growisofs timeout", "unable to open " + device,
    // growisofs's own failure line (an abort, a SCSI error, the hint to use -Z), its
    // last ":-(" line when it exits with a status other than 0, else "growisofs
    // failed". Before a ":-( write failed" of such an exit, the last message of its own
    // that the mkisofs inside it printed (the reason of an image stream that broke
    // off) goes to the client as the hint "mkisofs: " + message, whether or not it
    // asked for mkisofs's output, and the failure is thrown as a ProjectFailure (the
    // project's stream broke off, not the medium). Returns true when growisofs reloaded
    // the tray itself.
    static bool growisofs(JobReporter& session, DvdDrive& drive, const GrowisofsPlan& plan);
    // Blanks a rewritable DVD with growisofs: mode "all" overwrites the medium with
    // zeros, any other mode writes an empty file system. Fails as growisofs above.
    static void blank(
        JobReporter& session, DvdDrive& drive, const char* mode, bool dryRun, int speed);

private:
    // Reads the lines of a started growisofs; see growisofs().
    static bool readGrowisofs(JobReporter& session, DvdDrive& drive, Process& tool, bool blanking);
};
