// The medium check of a session with DVD media and write protection, run for a job on
// the writer of its context: MediumCheck with the job's probes, the DVD report of
// dvd+rw-mediainfo, and the session's choices and the job's settings.
#pragma once

class JobContext;

class JobMediumCheck {
public:
    // True when the medium in the context's writer may be written for the job; a
    // refused one is ejected (numbered lines 901-905). The table of contents is read
    // with the start of the last track (the context's readTOC).
    static bool isMediumOK(JobContext& context);
};
