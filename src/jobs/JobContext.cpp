// A writer's share of a job and its medium policy.
#include "jobs/JobContext.h"

#include "foundation/Exception.h"
#include "jobs/JobMediumCheck.h"
#include "jobs/JobProbes.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobReporter.h"
#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"
#include "tools/Process.h"

namespace {

// Ties one claimed writer to its job: the constructor checks the index and looks up the slot and
// table entry, and the methods pass steps and cancels between the job registry and the tool runs.
// A session without a job has a null job_, which makes the registry calls do nothing. readTOC and
// isMediumOK branch on the medium policy fixed at construction.
int checkedWriter(int writer)
{
    if (writer < 0 || writer >= WriterTable::instance().getNumWriters() ||
        writer >= WriterTable::MaxWriters)
        throw new Exception("no writer %d", writer);
    return writer;
}

} // namespace

// checkedWriter must run before the slot and entry lookups, which take the raw index. Members are
// initialised in declaration order, so writer_ has to stay declared ahead of slot_ and entry_.
JobContext::JobContext(JobReporter& reporter, const JobSettings& settings, int writer)
    : reporter_(reporter), settings_(settings), writer_(checkedWriter(writer)),
      slot_(WriterStatus::slot(writer)), entry_(WriterTable::instance().getEntry(writer)),
      policy_(reporter.mediumPolicy()), job_(reporter.job())
{
}

const char* const JobContext::CancelledByRequest = "cancelled by request";

void JobContext::enter(JobState state) const
{
    if (job_)
        JobRegistry::instance().setState(*job_, state);
}

bool JobContext::cancelRequested() const
{
    return job_ && job_->cancelRequested();
}

std::shared_ptr<CancelSignal> JobContext::cancelSignal() const
{
    return job_ ? JobRegistry::instance().cancelSignal(*job_) : nullptr;
}

std::shared_ptr<CancelSignal> JobContext::stopOnCancel(Process& tool) const
{
    std::shared_ptr<CancelSignal> signal = cancelSignal();
    // The tool gets just the descriptor number, so the caller has to keep the returned signal
    // alive for as long as the tool may wait on it.
    if (signal)
        tool.stopOn(signal->fd(), CancelledByRequest);
    return signal;
}

void JobContext::checkCancel() const
{
    if (cancelRequested())
        throw new Exception("%s", CancelledByRequest);
}

void JobContext::readTOC()
{
    JobProbes probes(*this);
    if (policy_ == MediumPolicy::DvdAndUserIDs)
        probes.readSessionTOC();
    else
        probes.readTOC();
}

bool JobContext::isMediumOK()
{
    if (policy_ == MediumPolicy::DvdAndUserIDs)
        return JobMediumCheck::isMediumOK(*this);
    return JobProbes(*this).isMediumOK(reporter_.options().rejectWithoutUserID);
}
