// A run of cdrdao (the disc copy) whose output lines are read as they come
// (CdrdaoOutput): the data-track flag of the source and the progress of writing.
#pragma once

#include "parsers/CdrdaoOutput.h"
#include "tools/Process.h"

class DiscInfo;

class Cdrdao : public Process {
public:
    // program is the path of cdrdao; disc (not owned, may be null) learns whether the
    // source's track 1 is a data track and must outlive the run.
    Cdrdao(const char* program, DiscInfo* disc) : Process(program), output_(disc) { }

    // The next line as Process::readLine gives it (null at the end), after it has been
    // parsed. Throws only what Process::readLine throws ("timeout").
    const char* readLine(int timeoutSeconds) override;

    // lineKind, buffer, mbWritten, mbTotal of the lines read so far.
    const CdrdaoOutput& output() const { return output_; }

private:
    CdrdaoOutput output_;
};
