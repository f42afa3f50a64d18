// One writer's share of a job, as the claim hands it down: the writer held (its index,
// status slot and table entry), the job's settings, the medium policy of the session
// that asked for it and the line reporter. Everything below the claim takes its writer
// and settings from here and never looks them up process-wide.
//
// Who owns what: the worker that claimed the writer builds the context on its own
// thread right after the claim and keeps it on its stack until the writer is free
// again; the context owns only its copy of the table entry. The reporter and the
// settings belong to the job and outlive every context of it. The slot is the
// process-wide status slot of the writer (see WriterStatus for who writes which of its
// fields). A context is used on the thread that built it only.
#pragma once

#include "jobs/JobRecord.h"
#include "queues/WriterEntry.h"

#include <memory>

class CancelSignal;
class JobEntry;
class JobReporter;
class Process;
class WriterStatus;
struct JobSettings;

// How a session's kind checks the medium in a writer before it is written.
enum class MediumPolicy {
    // The plain session: the table of contents; a non-blank medium is refused with
    // rejectWithoutUserID set.
    Plain,
    // The session with DVD media and write protection: the TOC with the start of the
    // last track, the DVD report and the user IDs (numbered lines 901-905).
    DvdAndUserIDs,
};

class JobContext {
public:
    // The share of writer (an index of the writer table, 0 <= writer < its count).
    // Throws new Exception "no writer " + writer for any other index: it is a
    // programming error, never a reason to use another writer.
    JobContext(JobReporter& reporter, const JobSettings& settings, int writer);
    JobContext(const JobContext&) = delete;
    JobContext& operator=(const JobContext&) = delete;

    JobReporter& reporter() const { return reporter_; }
    const JobSettings& settings() const { return settings_; }
    int writer() const { return writer_; }
    WriterStatus& slot() const { return slot_; }
    // The writer's table entry as it was at the claim.
    const WriterEntry& entry() const { return entry_; }
    MediumPolicy mediumPolicy() const { return policy_; }

    // The registry's job this share belongs to, null when the session runs none.
    JobEntry* job() const { return job_; }
    // The job has come to a new step: its state in the registry and the journal.
    void enter(JobState state) const;
    // A cancel was asked for from another connection ("cancelJob").
    bool cancelRequested() const;
    // Throws new Exception CancelledByRequest when a cancel was asked for.
    void checkCancel() const;
    // The final line of a job cancelled from another connection.
    static const char* const CancelledByRequest; // "cancelled by request"
    // The job's cancel signal for a tool run to wait on (null when the session runs no
    // job, or it has ended); the run holds it while the tool runs.
    std::shared_ptr<CancelSignal> cancelSignal() const;
    // Makes a cancel stop tool at once: its line reads end, the tool is stopped and
    // CancelledByRequest is thrown (Process::stopOn). The returned signal is to be held
    // while the tool runs.
    std::shared_ptr<CancelSignal> stopOnCancel(Process& tool) const;

    // The table of contents of the writer into its slot, as the policy reads it.
    void readTOC();
    // True when the medium in the writer may be written for this job (a refused one
    // is ejected), by the policy.
    bool isMediumOK();

private:
    JobReporter& reporter_;
    const JobSettings& settings_;
    int writer_;
    WriterStatus& slot_;
    WriterEntry entry_;
    MediumPolicy policy_;
    JobEntry* job_;
};
