// The "burnCopy" job: the master CD in a source drive copied onto media in a target
// writer, copies times, with both drives claimed through the writer queues for the
// whole job (job id -connectionNo for the source, connectionNo for the target).
//
// The job decides the order of the steps, what is recorded and what is cleaned up;
// the steps themselves (queues, claim and reservation, probes, the copy runs, verify,
// the usage record) go through CopySteps, so the same order runs against the real
// queues and drives and against a test's fake. Runs on the session's thread.
#pragma once

#include "foundation/String.h"

#include <vector>

class JobReporter;

// What the job needs of the queues, the drives and the runs. Each call may throw new
// Exception; the job lets it travel (after its clean-up) unless said otherwise.
class CopySteps {
public:
    // The writer queues: enter id for drives that can take medium at speed; wait for
    // rank 0 and claim that drive (its index); leave.
    virtual void addToWriters(int id, const String& medium, int speed) = 0;
    virtual int acquireWriter(int id) = 0;
    virtual void remove(int id) = 0;
    // The name of drive (writer table index).
    virtual String* typeName(int drive) = 0;
    // On the target: the reservation (ask for a medium and wait for it), the fast
    // blank, one copy (cdrdao or cdrecord), verify, the table of contents, the test
    // for a disc, eject.
    virtual void reserveWriter(int target) = 0;
    virtual void blankFast(int target) = 0;
    virtual void copy(int source, int target, bool cdrdao) = 0;
    virtual bool firstTrackData(int target) = 0;
    virtual void verify(int target) = 0;
    virtual void readTOC(int target) = 0;
    virtual bool noDisc(int target) = 0;
    virtual void eject(int target) = 0;
    // The source's tray; the wait for a readable master in the source.
    virtual void ejectSource(int source) = 0;
    virtual void waitForMaster(int source) = 0;
    // The status slots: the job's start on the target, "reading" on the source, free.
    virtual void markStarted(int target) = 0;
    virtual void markReading(int source) = 0;
    virtual void freeSlot(int drive) = 0;
    // The usage record of one copy ("C") with status "OK" or the failure's message.
    virtual void recordCopy(int target, const char* status) = 0;

protected:
    ~CopySteps() = default;
};

class CopyJob {
public:
    static const char* const NeedsTwoDrives; // "burnCopy needs two drives"

    // True when some drive that can read CDs (canSource) differs from some drive that
    // can write the medium (canTarget): the source holds its drive for the whole job,
    // so a copy whose only source is its only target would wait for ever.
    static bool twoDrivesPossible(
        const std::vector<bool>& canSource, const std::vector<bool>& canTarget);

    // How run() goes about a copy job.
    struct Setup {
        // Some drive that can read CDs differs from some drive that can write the medium
        // (twoDrivesPossible).
        bool twoDrives = false;
        // Each copy is made by cdrdao (the item cdrdao), else by cdrecord.
        bool cdrdao = false;
    };

    // The whole job for connectionNo (see the header's first lines). Throws
    // NeedsTwoDrives before anything is claimed without setup.twoDrives. Replies
    // "OK cdrecord success" when all copies were written.
    static void run(JobReporter& session, CopySteps& steps, int connectionNo, const Setup& setup);
};
