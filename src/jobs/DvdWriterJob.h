// A writer's share of a job on DVD media: the DVD write of the project (formatting a
// blank rewritable DVD first, then growisofs with the mkisofs arguments of the writer
// job) and the blanking of rewritable DVDs with growisofs.
#pragma once

#include "jobs/DvdWrite.h"
#include "jobs/WriterJob.h"

class DvdWriterJob : public WriterJob {
public:
    using WriterJob::WriterJob;

    // Writes the project onto the DVD in the held writer: with format set, dvd+rw-format
    // "-force" first; else a blank DVD+RW or DVD-RW is formatted without it. Then
    // growisofs, which adds a session ("-M") to a data medium that is not blank. The
    // failures of DvdWrite.
    void writeDvd();

    // For the medium types DVD+RW and DVD-RW: growisofs overwrites the medium ("all")
    // or writes an empty file system; any other type blanks as a CD.
    void runCdrecordBlank(const char* mode) override;

private:
    // The held writer, its slot and a tool log file of the next run.
    DvdDrive drive();
};
