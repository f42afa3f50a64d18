// The steps of a disc copy job on the real queues and drives: the writer queues, the
// claim and reservation, the probes, the copy runs, verify and the usage record.
#pragma once

#include "jobs/CopyJob.h"
#include "jobs/JobContext.h"

#include <memory>

class JobReporter;
struct JobSettings;

// The target's steps run on the job context built when the target is claimed.
class JobCopySteps : public CopySteps {
public:
    // session and settings are not owned and outlive the steps.
    JobCopySteps(JobReporter& session, const JobSettings& settings)
        : session_(session), settings_(settings)
    {
    }

    // The whole "burnCopy" job of session with the job's settings: CopyJob over these
    // steps, with the item cdrdao choosing the tool. Throws "no writer queues" when
    // there are none.
    static void copyJob(JobReporter& session, const JobSettings& settings);

    void addToWriters(int id, const String& medium, int speed) override;
    int acquireWriter(int id) override;
    void remove(int id) override;
    String* typeName(int drive) override;
    void reserveWriter(int target) override;
    void blankFast(int target) override;
    void copy(int source, int target, bool cdrdao) override;
    bool firstTrackData(int target) override;
    void verify(int target) override;
    void readTOC(int target) override;
    bool noDisc(int target) override;
    void eject(int target) override;
    void ejectSource(int source) override;
    void waitForMaster(int source) override;
    void markStarted(int target) override;
    void markReading(int source) override;
    void freeSlot(int drive) override;
    void recordCopy(int target, const char* status) override;

private:
    // The context of the claimed target; throws "no writer " + target before the claim
    // or for another drive.
    JobContext& target(int target);

    JobReporter& session_;
    const JobSettings& settings_;
    std::unique_ptr<JobContext> target_; // from the target's claim on
    int source_ = -1; // the source of the last copy, the reference of its verify
    int copiesRecorded_ = 0; // the copies that ended so far
};
