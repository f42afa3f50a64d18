// The medium check of a session with DVD media and write protection, run for a job on
// the writer of the calling thread: MediumCheck with the job's probes, the DVD report
// of dvd+rw-mediainfo, and the session's choices and configuration.
#pragma once

class JobReporter;

class JobMediumCheck {
public:
    // True when the medium in the calling thread's writer may be written for session's
    // job; a refused one is ejected (numbered lines 901-905). The table of contents is
    // read through session.readTOC, so the session class's own reading is used.
    static bool isMediumOK(JobReporter& session);
};
