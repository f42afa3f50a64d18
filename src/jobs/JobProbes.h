// The drive probes for a job: DriveProbes reporting through the job's session.
#pragma once

#include "drives/DriveProbes.h"

#include <string>

class JobContext;
class JobReporter;
struct JobSettings;

// Hints go to the session's client; tool log files are named after the session's
// connection and its run count, in the job's logDir.
class JobDriveReporter : public DriveReporter {
public:
    // session is not owned and outlives the reporter; logDir: the folder of the tool
    // logs (the job's setting).
    JobDriveReporter(JobReporter& session, const JobSettings& settings);
    JobDriveReporter(JobReporter& session, const std::string& logDir)
        : session_(session), logDir_(logDir)
    {
    }
    void hint(const char* text) override;
    String* nextToolLogFile() override;

private:
    JobReporter& session_;
    std::string logDir_;
};

// The probes of one drive for a job: the context's writer, or any drive of the writer
// table (a copy's source).
class JobProbes : private JobDriveReporter, public DriveProbes {
public:
    explicit JobProbes(JobContext& context);
    JobProbes(JobReporter& session, const JobSettings& settings, int drive)
        : JobDriveReporter(session, settings),
          DriveProbes(static_cast<JobDriveReporter&>(*this), drive)
    {
    }
    JobProbes(JobReporter& session, const std::string& logDir, int drive)
        : JobDriveReporter(session, logDir),
          DriveProbes(static_cast<JobDriveReporter&>(*this), drive)
    {
    }
};
