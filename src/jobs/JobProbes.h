// The drive probes for a job: DriveProbes reporting through the job's session.
#pragma once

#include "drives/DriveProbes.h"

class JobReporter;

// Hints go to the session's client; tool log files are named after the session's
// connection and its run count.
class JobDriveReporter : public DriveReporter {
public:
    explicit JobDriveReporter(JobReporter& session) : session_(session) { }
    void hint(const char* text) override;
    String* nextToolLogFile() override;

private:
    JobReporter& session_;
};

// The probes of the calling thread's writer (or of writer) for session's job.
class JobProbes : private JobDriveReporter, public DriveProbes {
public:
    explicit JobProbes(JobReporter& session, int writer = -1)
        : JobDriveReporter(session), DriveProbes(static_cast<JobDriveReporter&>(*this), writer)
    {
    }
};
