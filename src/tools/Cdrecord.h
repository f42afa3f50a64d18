// A run of cdrecord whose output lines are read as they come (CdrecordOutput): the
// progress, the SCSI errors per command, the tray and medium state and the estimate of
// writing and fixation, for the probes and the writing jobs.
//
// The caller builds the run (dev= is the first argument), adds its arguments, starts it
// with standard error merged (cdrecord prints everything there) and reads it with
// readLine until the end, then collects the status with getResult. A run that ends with a
// non-zero status and no exception is explained by errorText(), when it has one.
#pragma once

#include "parsers/CdrecordOutput.h"
#include "tools/Process.h"

class DiscInfo;

class Cdrecord : public Process {
public:
    // program is the path of cdrecord, devArg the writer's device argument (added as
    // "dev=" + devArg); disc (not owned, may be null) receives what the lines say of the
    // medium and must outlive the run.
    Cdrecord(const char* program, const char* devArg, DiscInfo* disc);

    // The next line as Process::readLine gives it (null at the end), after it has been
    // parsed. Throws new Exception with one of the texts of CdrecordOutput when the line
    // ends the run: for "may not fit" and "restartWithoutMulti" the child has been
    // stopped and collected before the throw; for "can't read first writable address",
    // "Hardware error. Try again!" and "Trying to use high speed medium on low speed
    // writer." it is stopped when this object is destroyed (or by terminate). Also
    // throws what Process::readLine throws ("timeout").
    const char* readLine(int timeoutSeconds) override;

    // Overburning allowed: cdrecord's "may not fit" warning does not stop the run.
    void setIgnoreMayNotFit(bool ignore) { output_.setIgnoreMayNotFit(ignore); }

    // See CdrecordOutput; texts are valid until the next readLine.
    const String* errorText() const { return output_.errorText(); }
    const String* lastErrorText() const { return output_.lastErrorText(); }
    void getProgress(int* mbWritten, int* mbTotal) const
    {
        output_.getProgress(mbWritten, mbTotal);
    }
    bool unitReady() const { return output_.unitReady(); }
    bool becomingReady() const { return output_.becomingReady(); }
    bool mediumNotPresent() const { return output_.mediumNotPresent(); }
    bool trayClosed() const { return output_.trayClosed(); }
    bool noMediumTrayOpen() const { return output_.noMediumTrayOpen(); }
    // Everything else the lines said: lineKind, fifo, fixating, cannotReadToc,
    // cannotReadSessionOffset, writeStart, writeEnd, fixationEstimate, the commands.
    const CdrecordOutput& output() const { return output_; }

private:
    CdrecordOutput output_;
};
