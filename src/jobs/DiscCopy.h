// The runs of a disc copy: one copy of the CD in the source drive onto the medium in
// the target writer, with cdrecord (an ISO 9660 track read straight from the source's
// block device) or with cdrdao (copied on the fly).
//
// Each run works on the target slot it is given, on the calling thread (the thread that
// holds the target), reports to the client through the session's JobReporter (the
// tool's lines as "CDRECORD" lines, progress as "HINT" lines) and throws new Exception
// on failure. A child still running when an exception leaves is killed and reaped.
#pragma once

#include "foundation/String.h"

#include <memory>
#include <string>
#include <vector>

class BurnOptions;
class CancelSignal;
class DiscInfo;
class JobReporter;
class WriterStatus;
struct JobSettings;

// The two drives of a copy.
struct CopyDrives {
    WriterStatus* target; // the target's status slot (progress, DiscInfo)
    String targetDevArg; // cdrecord's and cdrdao's address of the target
    String sourceBlockDevice; // read by cdrecord's -isosize
    String sourceDevArg; // cdrdao's address of the source
    String toolLogFile; // a copy of the tool's output goes there; empty: none
    const JobSettings* settings; // the job's tool paths (not owned)
    // The job's cancel signal: a copy stops at once when it is raised (but not once the
    // target is being fixated). Null: it runs to its end.
    std::shared_ptr<CancelSignal> cancel;
};

// How a copy is written.
struct CopyPlan {
    std::vector<std::string> extraArgs; // the words of cdrecordArgs or cdrdaoArgs
    bool burnFree = false; // useBurnFree on and the target supports it
    bool dummy = false; // laser off
    int gracetime = -1; // "gracetime=" when not -1
    bool multi = true; // "-multi" unless closeCD
    int speed = 0;
};

class DiscCopy {
public:
    static const char* const CdrecordFailed; // "unknown cdrecord error"
    static const char* const CdrdaoFailed; // "cdrdao failed"

    // The plan of options for target, with the words of the item cdrdaoArgs (cdrdao
    // set) or cdrecordArgs and the other settings the copy obeys (laser, useBurnFree,
    // gracetime when it differs from its default, defaultSpeed when options.speed is
    // below 1).
    static CopyPlan plan(const BurnOptions& options, const WriterStatus& target,
        const JobSettings& settings, bool cdrdao);
    // The arguments after the program, in order.
    static std::vector<std::string> cdrecordArguments(
        const CopyPlan& plan, const CopyDrives& drives);
    static std::vector<std::string> cdrdaoArguments(const CopyPlan& plan, const CopyDrives& drives);

    // One copy with cdrecord "-isosize". Throws cdrecord's error text, or "unknown
    // cdrecord error", when it exits with a status other than 0; on success sends the
    // hint "CD was closed" after a single-session write.
    static void cdrecordCopy(JobReporter& session, CopyDrives& drives, const CopyPlan& plan);
    // One copy with cdrdao "copy --on-the-fly"; the target's DiscInfo.firstTrackData
    // tells afterwards whether track 1 was a data track. A status other than 0 throws
    // cdrdao's last "ERROR: " text, or "cdrdao failed" when it printed none.
    static void cdrdaoCopy(JobReporter& session, CopyDrives& drives, const CopyPlan& plan);

    // The "capacity" hint of a cdrecord blocks line: total, free and remaining after
    // the lead-in and lead-out, in kilobytes.
    static void sendCapacity(JobReporter& session, const DiscInfo& disc);
};
