// The job registry: numbers, keys, states, followers and cancels, kept in the journal.
#include "jobs/JobRegistry.h"

#include "config/RandomSource.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/SameSecret.h"
#include "jobs/JobJournal.h"
#include "jobs/JobMail.h"
#include "jobs/JobReporter.h"
#include "jobs/UsageRecords.h"
#include "queues/WriterStatus.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// 32 hexadecimal digits from the kernel's generator, as the passwords get theirs.
std::string newKey()
{
    unsigned char bytes[16];
    RandomSource::systemBytes(bytes, sizeof bytes);
    static const char digits[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        // The high four bits come first, then the low four: the byte 0xA7 gives "a7", and 16 bytes
        // give the 32 digits.
        key += digits[b >> 4];
        key += digits[b & 15];
    }
    return key;
}

long long now()
{
    return (long long)Clock::current().now();
}

} // namespace

// Waits up to the given time for lines and moves all that are there to out. True means that
// nothing more will come and *finalLine is set; false with no lines added means that the time ran
// out.
bool JobFollower::take(std::vector<std::string>& out, int milliseconds, std::string* finalLine)
{
    std::unique_lock<std::mutex> hold(mutex_);
    // The condition is tested again after each wake-up, so a wake-up without cause does not end
    // the wait early.
    if (lines_.empty() && !over_)
        changed_.wait_for(hold, std::chrono::milliseconds(milliseconds),
            [&] { return !lines_.empty() || over_; });
    while (!lines_.empty()) {
        out.push_back(std::move(lines_.front()));
        lines_.pop_front();
    }
    // publish counts the waiting bytes against FollowerLimit; with the lines handed over, the
    // follower has its whole allowance again.
    bytes_ = 0;
    if (!over_)
        return false;
    *finalLine = dropped_ ? std::string() : finalLine_;
    return true;
}

const char* const JobRegistry::InterruptedByRestart = "interrupted by restart";
const char* const JobRegistry::InterruptedByStop = "interrupted by stop";
const char* const JobRegistry::ServerStops = "the server stops";

JobRegistry& JobRegistry::instance()
{
    // Never freed: a job thread may still report while the process ends.
    static JobRegistry* registry = new JobRegistry;
    return *registry;
}

JobRegistry::JobRegistry() = default;

namespace {

// The usage record of a copy that a restart found on a medium, or a stop cut short:
// failed, with nothing known of the medium. last: after UsageRecords::stopRecording,
// on its thread.
void recordCutCopy(
    const RecordPlaces& places, const JobRecord& r, const char* status, bool last = false)
{
    // The connection of the job is not known here, so the time of submission stands for its start
    // and for the session's.
    JobRequester who;
    who.connectedAt = (int)r.submitted;
    who.sessionStart = (int)r.submitted;
    // The first that is set counts: the job's own user word, then the account, then "unknown".
    std::string user = !r.user.empty() ? r.user : !r.owner.empty() ? r.owner : "unknown";
    who.userID = user.c_str();
    who.userWord2 = "unknown";
    who.peerName = r.peer.empty() ? "unknown" : r.peer.c_str();
    CopyTimes times;
    times.jobStart = (int)r.submitted;
    // A record without the start of a copy uses the time its writer was claimed.
    times.startedAt = (int)(r.copyStarted ? r.copyStarted : r.started);
    std::string kind = r.copyKind.empty() ? "S" : r.copyKind;
    if (last)
        UsageRecords::instance().recordLastCopy(
            places, who, DiscInfo(), times, kind.c_str(), status);
    else
        UsageRecords::instance().recordCopy(places, who, DiscInfo(), times, kind.c_str(), status);
}

} // namespace

// Reads the journal, settles what an earlier run left unfinished, then puts records and journal in
// place in one step under the registry's lock. The slow file work comes before that lock. An
// unusable folder is no error here: it is reported and kept in problem_, and submit then refuses
// jobs.
void JobRegistry::open(const std::string& dir,
    const std::function<void(const std::string&)>& report, const JobRestart& restart)
{
    std::unique_ptr<JobJournal> journal(new JobJournal(dir));
    std::string problem = journal->problem();
    std::vector<JobRecord> records;
    int highest = 0;
    if (problem.empty()) {
        records = journal->load(report, &highest);
        // The files alone may show too low a number, as old ones are removed: with files up to 12
        // and a last number of 15, the next job is 16.
        highest = std::max(highest, journal->lastNumber());
        std::vector<int> removed = journal->prune(records, now());
        // Jobs whose files were just removed must leave the list too, or the registry would still
        // show them until the next start.
        records.erase(std::remove_if(records.begin(), records.end(),
                          [&](const JobRecord& r) {
                              return std::find(removed.begin(), removed.end(), r.number) !=
                                  removed.end();
                          }),
            records.end());
    } else {
        report("the job folder " + dir + " cannot be used: it " + problem);
    }
    // At a reload the registry has jobs already, and their files are read along with the others.
    // Their numbers are noted so that they are not settled as remains of an earlier run.
    std::set<int> known;
    {
        std::lock_guard<std::mutex> hold(registryMutex_);
        for (const auto& job : jobs_)
            known.insert(job.first);
    }
    // Jobs of an earlier run that had not ended: the server was stopped or died under
    // them. Settled here, before the registry takes them and before any connection is
    // served, so nothing else looks at them meanwhile.
    std::vector<int> resumable;
    std::vector<JobRecord> settledEnded; // their submitters are mailed
    for (JobRecord& r : records) {
        if (known.count(r.number) || r.isEnded())
            continue;
        settle(r, *journal, restart, report);
        if (!r.isEnded())
            resumable.push_back(r.number);
        else
            settledEnded.push_back(r);
    }
    std::unique_lock<std::mutex> hold(registryMutex_);
    for (JobRecord& r : records) {
        if (jobs_.count(r.number))
            continue; // a job of this run, which the registry knows better
        std::shared_ptr<JobEntry> entry(new JobEntry(r));
        jobs_[r.number] = entry;
        if (std::find(resumable.begin(), resumable.end(), r.number) != resumable.end()) {
            resumable_.push_back(entry);
            // Ended jobs are not counted in inState_; settle has counted those it ended in ended_.
            inState_[int(r.state)]++;
        }
    }
    for (const auto& job : jobs_)
        highest = std::max(highest, job.first);
    // Never goes down, so opening an empty folder at a reload cannot give out a number of this run
    // again.
    nextNumber_ = std::max(nextNumber_, highest + 1);
    journal_ = std::move(journal);
    problem_ = problem;
    // The mails go out without the lock, so other threads need not wait for them.
    hold.unlock();
    for (const JobRecord& r : settledEnded)
        JobMail::send(r);
}

// Brings one unfinished record to one of three outcomes: queued again, done, or interrupted. It
// changes the caller's record and writes it to the journal, so a further restart begins from the
// settled state. A failed write is only reported.
void JobRegistry::settle(JobRecord& r, JobJournal& journal, const JobRestart& restart,
    const std::function<void(const std::string&)>& report)
{
    const std::string number = std::to_string(r.number);
    // Connection numbers belong to one run. Kept, the old one could match a new client's, and
    // maySee would show it a stranger's job.
    r.connectionNo = 0;
    // One usage record for each copy on a medium. This must come before writing is set to 0, as
    // writing is the count.
    for (int i = 0; i < r.writing; i++)
        recordCutCopy(restart.records, r, InterruptedByRestart);
    r.failed += r.writing;
    if (r.writing > 0 && r.firstError.empty())
        r.firstError = InterruptedByRestart;
    r.writing = 0;
    // Only an offline burn with copies left and its project still there can go on. With 5 copies
    // asked for, 3 written and 1 cut short, failed goes up by 1 and 2 of 5 remain to write.
    bool resumes = r.offline && r.kind == JobKind::Burn && r.written < r.copies &&
        !r.project.empty() && restart.projectKept && restart.projectKept(r.project);
    if (resumes) {
        r.state = JobState::Queued;
        report("job " + number +
            " goes on after the restart: " + std::to_string(r.copies - r.written) + " of " +
            std::to_string(r.copies) + " copies to write");
    } else if (r.offline && r.kind == JobKind::Burn && r.written >= r.copies) {
        // Every copy was written; the server went before the job's end was noted.
        r.state = JobState::Done;
        r.ended = now();
        r.finalLine = "OK cdrecord success";
        ended_[int(r.kind)][int(JobState::Done)]++;
        report("job " + number + " had written all its copies");
    } else {
        r.state = JobState::Interrupted;
        r.ended = now();
        if (r.firstError.empty())
            r.firstError = InterruptedByRestart;
        r.finalLine = std::string("ERR ") + InterruptedByRestart;
        ended_[int(r.kind)][int(JobState::Interrupted)]++;
        report("job " + number + " " + InterruptedByRestart);
    }
    if (!journal.write(r))
        report("cannot write the journal of job " + number);
}

std::vector<std::shared_ptr<JobEntry>> JobRegistry::takeResumable()
{
    std::lock_guard<std::mutex> hold(registryMutex_);
    std::vector<std::shared_ptr<JobEntry>> taken;
    // The swap empties the list, so no entry is handed out twice and no job is started twice.
    taken.swap(resumable_);
    return taken;
}

std::string JobRegistry::folderProblem() const
{
    std::lock_guard<std::mutex> hold(registryMutex_);
    return problem_;
}

std::string JobRegistry::folder() const
{
    std::lock_guard<std::mutex> hold(registryMutex_);
    return journal_ ? journal_->dir() : std::string();
}

// Makes a job from the draft, with key, state, times and number set here whatever the draft holds.
// Throws when the server stops, or when the folder or one of the two files cannot be used; the
// registry then has no trace of the job.
std::shared_ptr<JobEntry> JobRegistry::submit(const JobRecord& draft)
{
    JobRecord record = draft;
    record.key = newKey();
    record.state = JobState::Queued;
    record.submitted = now();
    record.started = record.ended = 0;
    std::shared_ptr<JobEntry> job;
    // Held to the end, so two submits cannot read the same nextNumber_. It is separate from
    // registryMutex_, which is free during the file writes, and is always taken before it.
    std::lock_guard<std::mutex> numbering(numberMutex_);
    std::string dir;
    JobJournal* journal = nullptr;
    {
        std::lock_guard<std::mutex> hold(registryMutex_);
        dir = journal_ ? journal_->dir() : std::string();
        if (stopping_.load())
            throw new Exception("%s", ServerStops);
        if (!journal_ || !problem_.empty())
            throw new Exception("the job folder %s cannot be used", dir.c_str());
        journal = journal_.get();
        record.number = nextNumber_;
    }
    // The number is taken for good before the job's file exists, so a crash between
    // the two never gives it twice.
    if (!journal->setLastNumber(record.number) || !journal->write(record))
        throw new Exception("the job folder %s cannot be used", dir.c_str());
    job.reset(new JobEntry(record));
    // Set before the job can be found in the map, so stopWaitsFor never sees a new job as one that
    // nobody works on.
    job->active_.store(true);
    std::lock_guard<std::mutex> hold(registryMutex_);
    // Moves on only after both files are written; after a failed write the next submit tries the
    // same number.
    nextNumber_ = record.number + 1;
    jobs_[record.number] = job;
    inState_[int(JobState::Queued)]++;
    return job;
}

// Gives a copy taken under the lock; the caller can read it at leisure while the job goes on, but
// it does not follow later changes.
JobRecord JobRegistry::record(const JobEntry& job) const
{
    std::lock_guard<std::mutex> hold(registryMutex_);
    return job.record_;
}

// Writes the job's present record to its file. The caller holds job.journalMutex_: without it, two
// threads could copy the record in one order and write it in the other, and the older state would
// stay in the file.
void JobRegistry::journal(JobEntry& job)
{
    JobRecord record;
    JobJournal* journal;
    {
        std::lock_guard<std::mutex> hold(registryMutex_);
        // After endForExit has frozen the registry, only its own writes count; a late one from a
        // job's thread must not replace them.
        if (frozen_)
            return;
        record = job.record_;
        journal = journal_.get();
    }
    // The journal object lives until the next open, which runs only at start-up and
    // at a reload while no job runs.
    if (journal && !journal->write(record))
        Log::instance().log(1,
            String::EMPTY + "cannot write the journal of job " + record.number + " in " +
                journal->dir().c_str());
}

// The one way to edit a running job: change the record, keep the counts per state right, then
// write the file. The edit runs under registryMutex_, so it must not call a method that takes that
// lock. The job's journalMutex_ is taken first, here and everywhere.
void JobRegistry::change(JobEntry& job, const std::function<void(JobRecord&)>& edit)
{
    std::lock_guard<std::mutex> order(job.journalMutex_);
    {
        std::lock_guard<std::mutex> hold(registryMutex_);
        // An ended record is final; a late report from the job's thread changes neither the record
        // nor the file.
        if (job.record_.isEnded())
            return;
        JobState before = job.record_.state;
        edit(job.record_);
        if (job.record_.state != before) {
            inState_[int(before)]--;
            inState_[int(job.record_.state)]++;
        }
    }
    journal(job);
}

// Looks first, so that reporting the same state again costs no write of the file.
void JobRegistry::setState(JobEntry& job, JobState state)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> hold(registryMutex_);
        changed = job.record_.state != state;
    }
    if (changed)
        change(job, [&](JobRecord& r) { r.state = state; });
}

void JobRegistry::claimWriter(JobEntry& job, int writer)
{
    change(job, [&](JobRecord& r) {
        // A job may claim several writers in turn: each is listed once, and started keeps the time
        // of the first claim.
        r.state = JobState::Reserved;
        if (std::find(r.writers.begin(), r.writers.end(), writer) == r.writers.end())
            r.writers.push_back(writer);
        if (r.started == 0)
            r.started = now();
    });
}

void JobRegistry::copyStarted(JobEntry& job, const std::string& kind)
{
    change(job, [&](JobRecord& r) {
        // This reaches the journal while the copy is still on the medium, which is how settle
        // knows after a crash how many copies were cut short.
        r.writing++;
        r.copyKind = kind;
        r.copyStarted = now();
    });
}

// With again set, the attempt is listed but not counted, as the copy is still to be made. A copy
// that fails once and then succeeds leaves two attempts, written 1 and failed 0.
void JobRegistry::copyEnded(JobEntry& job, const CopyAttempt& attempt, bool again)
{
    change(job, [&](JobRecord& r) {
        if (r.writing > 0)
            r.writing--;
        r.attempts.push_back(attempt);
        if (again)
            return;
        if (attempt.result == "written") {
            r.written++;
        } else {
            r.failed++;
            // The first error stays; later ones are found in the attempts only.
            if (r.firstError.empty())
                r.firstError = attempt.reason;
        }
    });
}

// Counts a failed copy without listing an attempt and without touching writing, unlike copyEnded.
void JobRegistry::copyFailedForGood(JobEntry& job, const std::string& message)
{
    change(job, [&](JobRecord& r) {
        r.failed++;
        if (r.firstError.empty())
            r.firstError = message;
    });
}

void JobRegistry::setOffline(JobEntry& job)
{
    change(job, [&](JobRecord& r) {
        r.offline = true;
        // The option is kept with the others, and only once, so a second call does not lengthen
        // the list.
        if (std::find(r.options.begin(), r.options.end(), "setBurnOffline") == r.options.end())
            r.options.push_back("setBurnOffline");
    });
}

// Ends a job once: the first call sets state, time and final line, and later calls return without
// effect. The file is written before followers and mail hear of the end, so whoever learns of it
// finds it in the journal, if the write succeeded.
void JobRegistry::end(JobEntry& job, JobState state, const std::string& finalLine)
{
    std::vector<std::shared_ptr<JobFollower>> followers;
    {
        std::lock_guard<std::mutex> order(job.journalMutex_);
        {
            std::lock_guard<std::mutex> hold(registryMutex_);
            if (job.record_.isEnded())
                return;
            inState_[int(job.record_.state)]--;
            ended_[int(job.record_.kind)][int(state)]++;
            job.record_.state = state;
            job.record_.ended = now();
            job.record_.finalLine = finalLine;
            // "ERR no medium" gives the error "no medium", the text behind the four characters. An
            // error noted earlier by a copy is kept.
            if (state != JobState::Done && job.record_.firstError.empty() &&
                finalLine.compare(0, 4, "ERR ") == 0)
                job.record_.firstError = finalLine.substr(4);
            // Taken out under the lock and woken after it is released. None is missed: from here
            // on, follow sees the job as ended and adds no more to the list.
            followers.swap(job.followers_);
            // Its tools have ended: the last of their runs closes the signal.
            job.cancelSignal_.reset();
        }
        journal(job);
    }
    Log::instance().log(
        3, String::EMPTY + "job " + job.number_ + " ended: " + JobRecord::stateName(state));
    for (const std::shared_ptr<JobFollower>& f : followers) {
        std::lock_guard<std::mutex> hold(f->mutex_);
        f->over_ = true;
        f->finalLine_ = finalLine;
        f->changed_.notify_all();
    }
    JobMail::send(record(job));
}

void JobRegistry::replySuccess(JobReporter& session, const char* text)
{
    // The job ends before the reply goes out, so a client that has read the OK finds the job done.
    if (JobEntry* job = session.job())
        instance().end(*job, JobState::Done, std::string("OK ") + text);
    session.replyOK("%s", text);
}

int JobRegistry::percentOf(const JobRecord& r)
{
    if (r.state == JobState::Done)
        return 100;
    if (r.isEnded() || r.writers.empty() || r.state == JobState::Queued)
        return 0;
    // The progress is that of the writer listed last, read from its slot; the record itself holds
    // none.
    int writer = r.writers.back();
    if (writer < 0 || writer >= WriterTable::MaxWriters)
        return 0;
    int percent = WriterStatus::slot(writer).percent;
    // The slot's value is kept within 0 to 100: -1 gives 0 and 120 gives 100.
    return percent < 0 ? 0 : percent > 100 ? 100 : percent;
}

bool JobRegistry::maySee(const JobRecord& r, const JobCaller& caller) const
{
    if (!r.owner.empty())
        return r.owner == caller.user;
    // A job without an account belongs to the connection that asked. Number 0, which settle gives
    // the jobs of an earlier run, matches nobody, so those open by their key only.
    return r.connectionNo != 0 && r.connectionNo == caller.connectionNo;
}

// *job is set only when access is allowed. The shared pointer keeps the entry alive for the caller
// after the lock is released.
JobAccess JobRegistry::access(
    int number, const JobCaller& caller, const std::string& key, std::shared_ptr<JobEntry>* job)
{
    std::lock_guard<std::mutex> hold(registryMutex_);
    auto found = jobs_.find(number);
    if (found == jobs_.end())
        return JobAccess::NoSuchJob;
    const JobRecord& r = found->second->record_;
    // A key opens only a job without an owner: an account's jobs are its own.
    bool allowed = maySee(r, caller) || (r.owner.empty() && !key.empty() && sameSecret(key, r.key));
    if (!allowed)
        return JobAccess::NotYours;
    *job = found->second;
    return JobAccess::Allowed;
}

bool JobRegistry::cancel(JobEntry& job)
{
    std::lock_guard<std::mutex> hold(registryMutex_);
    if (job.record_.isEnded())
        return false;
    // The flag stays set for whoever asks later: when no signal exists yet, cancelSignal raises
    // the new one at once, so a cancel before the first tool run is not lost.
    job.cancel_.store(true);
    if (job.cancelSignal_)
        job.cancelSignal_->raise();
    return true;
}

// Makes the signal at the first request and gives the same one to all later callers, so one raise
// reaches every tool of the job. Null once the job has ended.
std::shared_ptr<CancelSignal> JobRegistry::cancelSignal(JobEntry& job)
{
    std::lock_guard<std::mutex> hold(registryMutex_);
    if (job.record_.isEnded())
        return nullptr;
    if (!job.cancelSignal_) {
        job.cancelSignal_ = std::make_shared<CancelSignal>();
        if (job.cancel_.load())
            job.cancelSignal_->raise();
    }
    return job.cancelSignal_;
}

// Close-on-exec keeps the descriptor out of the programs started; non-blocking lets raise return
// even when the count is full. If eventfd fails, fd_ is -1 and raise does nothing.
CancelSignal::CancelSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { }

CancelSignal::~CancelSignal()
{
    if (fd_ >= 0)
        close(fd_);
}

void CancelSignal::raise()
{
    if (fd_ < 0)
        return;
    // Never read: the count stays above 0 and the descriptor readable.
    uint64_t one = 1;
    if (write(fd_, &one, sizeof one) < 0) {
        // Only a count at its maximum refuses: it is readable already.
    }
}

// Unfinished jobs come first, then the ListedFinished finished ones with the highest numbers, both
// by rising number. With all set, the caller's rights are not looked at.
std::vector<JobRecord> JobRegistry::list(const JobCaller& caller, bool all) const
{
    std::vector<JobRecord> running, finished;
    {
        std::lock_guard<std::mutex> hold(registryMutex_);
        for (const auto& job : jobs_) {
            const JobRecord& r = job.second->record_;
            if (!all && !maySee(r, caller))
                continue;
            (r.isEnded() ? finished : running).push_back(r);
        }
    }
    // The map runs by number: the last finished ones are at the end.
    if (finished.size() > (size_t)ListedFinished)
        finished.erase(finished.begin(), finished.end() - ListedFinished);
    running.insert(running.end(), finished.begin(), finished.end());
    return running;
}

// The lock makes the end of the job fall either before this, and the follower is over from the
// start with the final line, or after it, and end finds the follower in the list.
std::shared_ptr<JobFollower> JobRegistry::follow(JobEntry& job)
{
    std::shared_ptr<JobFollower> follower = std::make_shared<JobFollower>();
    std::lock_guard<std::mutex> hold(registryMutex_);
    if (job.record_.isEnded()) {
        std::lock_guard<std::mutex> lines(follower->mutex_);
        follower->over_ = true;
        follower->finalLine_ = job.record_.finalLine;
    } else {
        job.followers_.push_back(follower);
    }
    return follower;
}

void JobRegistry::unfollow(JobEntry& job, const std::shared_ptr<JobFollower>& follower)
{
    std::lock_guard<std::mutex> hold(registryMutex_);
    auto& list = job.followers_;
    // Does nothing when the follower is no longer listed, because publish dropped it or the job
    // ended.
    list.erase(std::remove(list.begin(), list.end(), follower), list.end());
}

// Queues a line for each follower without waiting for any reader. The follower's lock is taken
// inside the registry's; code that holds a follower's lock must therefore not call the registry.
void JobRegistry::publish(JobEntry& job, const std::string& line)
{
    std::lock_guard<std::mutex> hold(registryMutex_);
    auto& list = job.followers_;
    for (auto it = list.begin(); it != list.end();) {
        JobFollower& f = **it;
        std::lock_guard<std::mutex> lines(f.mutex_);
        // Each line counts one byte more than its text, so a flood of empty lines reaches the
        // limit as well.
        if (f.bytes_ + line.size() + 1 > FollowerLimit) {
            f.over_ = f.dropped_ = true;
            f.changed_.notify_all();
            Log::instance().log(2,
                String::EMPTY + "job " + job.number_ + ": a follower fell " +
                    (int)(FollowerLimit >> 20) + " MiB behind and was dropped");
            it = list.erase(it);
            continue;
        }
        f.lines_.push_back(line);
        f.bytes_ += line.size() + 1;
        f.changed_.notify_all();
        ++it;
    }
}

// Starts the stop: new submits are refused, and each unfinished burn with a project becomes
// offline, so that it can go on after the restart. Other jobs are left as they are and fail at
// holdWhileStopping.
void JobRegistry::beginStop()
{
    std::vector<std::shared_ptr<JobEntry>> offline;
    {
        // One section: a job at its gate (holdWhileStopping) sees the stop and its
        // record offline together.
        std::lock_guard<std::mutex> hold(registryMutex_);
        stopping_.store(true);
        for (const auto& job : jobs_) {
            JobRecord& r = job.second->record_;
            if (r.isEnded() || r.kind != JobKind::Burn || r.project.empty() || r.offline)
                continue;
            r.offline = true;
            if (std::find(r.options.begin(), r.options.end(), "setBurnOffline") == r.options.end())
                r.options.push_back("setBurnOffline");
            offline.push_back(job.second);
        }
    }
    // The files are written after registryMutex_ is released, because journal takes it again and
    // each job's journalMutex_ has to come first.
    for (const std::shared_ptr<JobEntry>& job : offline) {
        std::lock_guard<std::mutex> order(job->journalMutex_);
        journal(*job);
    }
}

// The gate a job passes before it goes on. It returns when no stop is under way or the session has
// no job, throws for a job that cannot be resumed, and never returns for one that can.
void JobRegistry::holdWhileStopping(JobReporter& session)
{
    JobRegistry& registry = instance();
    if (!registry.stopping())
        return;
    // A wait of no job (a session slot in the spool's waiting line) goes on.
    JobEntry* job = session.job();
    if (!job)
        return;
    JobRecord r = registry.record(*job);
    if (!r.offline || r.kind != JobKind::Burn || r.project.empty())
        throw new Exception("%s", ServerStops);
    // The exchange lets only the first call send the hint. The flag also takes the job off the
    // list of stopWaitsFor, so the stop does not wait for a thread that sleeps here.
    if (!job->parked_.exchange(true)) {
        session.sendLine("HINT", "the server stops; job %d goes on after the restart", r.number);
        Log::instance().log(2, String::EMPTY + "job " + r.number + " waits for the restart");
    }
    // The process ends under it; the journal keeps the job for the restart.
    for (;;)
        Clock::current().sleep(1);
}

// One text for each job whose thread still works, such as "job 12 (writing on writer 2)"; an empty
// list means that no job holds up the stop.
std::vector<std::string> JobRegistry::stopWaitsFor() const
{
    std::vector<std::string> waits;
    std::lock_guard<std::mutex> hold(registryMutex_);
    for (const auto& job : jobs_) {
        const JobRecord& r = job.second->record_;
        if (!job.second->active_.load() || job.second->parked_.load())
            continue;
        std::string text = "job " + std::to_string(r.number) + " (" + JobRecord::stateName(r.state);
        if (!r.writers.empty())
            text += " on writer " + std::to_string(r.writers.back() + 1);
        waits.push_back(text + ")");
    }
    return waits;
}

// Accounts for the copies still on a medium when the process ends. The jobs are not ended: their
// files stay unfinished for the next start to settle, and with writing at 0 that start does not
// record the same copies again.
void JobRegistry::endForExit(const RecordPlaces& places, const char* status)
{
    // First: a copy that a job's own thread is recording now is in the files before the
    // registry is looked at, and no record of a job comes after.
    UsageRecords::instance().stopRecording();
    std::vector<std::pair<std::shared_ptr<JobEntry>, JobRecord>> cut;
    JobJournal* journal;
    {
        std::lock_guard<std::mutex> hold(registryMutex_);
        frozen_ = true;
        journal = journal_.get();
        for (auto& job : jobs_) {
            JobRecord& r = job.second->record_;
            if (r.isEnded() || r.writing == 0)
                continue;
            // The copy is taken before the counts change, as the loop below needs the old ones.
            // With writing 2 and failed 1, it writes two usage records, and both the entry and the
            // copy end with writing 0 and failed 3.
            cut.emplace_back(job.second, r);
            r.failed += r.writing;
            if (r.firstError.empty())
                r.firstError = status;
            r.writing = 0;
        }
    }
    for (auto& entry : cut) {
        JobRecord& r = entry.second;
        for (int i = 0; i < r.writing; i++)
            recordCutCopy(places, r, status, true);
        Log::instance().log(
            1, String::EMPTY + "job " + r.number + ": the copy on a medium is " + status);
        r.failed += r.writing;
        if (r.firstError.empty())
            r.firstError = status;
        r.writing = 0;
        // After a write of the job's own that began before the freeze.
        std::lock_guard<std::mutex> order(entry.first->journalMutex_);
        if (journal && !journal->write(r))
            Log::instance().log(1, String::EMPTY + "cannot write the journal of job " + r.number);
    }
}

// True while an unfinished job needs the project with this id. An ended job holds no project, and
// a job without one matches no id. The id must not be null, as it is compared with a std::string.
bool JobRegistry::keeps(const char* id)
{
    std::lock_guard<std::mutex> hold(registryMutex_);
    for (const auto& job : jobs_) {
        const JobRecord& r = job.second->record_;
        if (!r.isEnded() && !r.project.empty() && r.project == id)
            return true;
    }
    return false;
}

void JobRegistry::reset()
{
    std::lock_guard<std::mutex> hold(registryMutex_);
    jobs_.clear();
    resumable_.clear();
    journal_.reset();
    problem_ = "is not set";
    nextNumber_ = 1;
    for (std::atomic<int>& n : inState_)
        n = 0;
}

int JobRegistry::jobsIn(JobState state) const
{
    // The states that end a job give 0 here; jobsEnded has their counts. The range is tested
    // first, so a value outside the enum does not read past the array.
    int i = int(state);
    return i >= 0 && i < StateCount && !JobRecord::endsJob(state) ? inState_[i].load() : 0;
}

long long JobRegistry::jobsEnded(JobKind kind, JobState state) const
{
    int k = int(kind), i = int(state);
    return k >= 0 && k < KindCount && i >= 0 && i < StateCount ? ended_[k][i].load() : 0;
}
