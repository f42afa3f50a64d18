// The steps of a disc copy job on the real queues and drives: the writer queues, the
// claim and reservation, the probes, the copy runs, verify and the usage record.
#pragma once

#include "jobs/CopyJob.h"

class JobReporter;

class JobCopySteps : public CopySteps {
public:
    // session is not owned and outlives the steps.
    explicit JobCopySteps(JobReporter& session) : session_(session) { }

    // The whole "burnCopy" job of session: CopyJob over these steps, with the item
    // cdrdao choosing the tool. Throws "no writer queues" when there are none.
    static void copyJob(JobReporter& session);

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
    void markStarted(int target) override;
    void markReading(int source) override;
    void freeSlot(int drive) override;
    void recordCopy(int target, const char* status) override;

private:
    JobReporter& session_;
    int source_ = -1; // the source of the last copy, the reference of its verify
};
