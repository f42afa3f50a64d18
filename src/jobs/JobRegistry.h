// The jobs of the server: their numbers, keys, owners and states, who follows them,
// and the cancel asked for from another connection. Every change of state is written
// to the journal (JobJournal) in the folder jobDir before the registry lets go of it.
//
// Who owns what: the registry is process-wide (instance()), built on first use and
// never freed; it owns every JobEntry through shared pointers. The command that runs a
// job holds its entry for as long as the job runs; a follower holds its Follower.
//
// Threads: any. registryMutex_ guards the map and every record; an entry's
// journalMutex_ orders the writes of its file (taken before registryMutex_, which is
// never held while a file is written); a Follower's mutex guards its lines and is
// taken inside registryMutex_ or alone. A job never waits for a follower: a follower
// that falls FollowerLimit bytes behind is dropped.
#pragma once

#include "jobs/JobRecord.h"
#include "jobs/JobSettings.h"
#include "spool/EvictionGuard.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class JobJournal;

// The lines of a job as one follower receives them.
class JobFollower {
public:
    // Waits up to milliseconds for lines or the job's end: the lines so far (each
    // without its newline) are moved to out. True when the following is over: the job
    // has ended (*finalLine then holds its final line) or the follower was dropped
    // (*finalLine empty).
    bool take(std::vector<std::string>& out, int milliseconds, std::string* finalLine);

private:
    friend class JobRegistry;
    std::mutex mutex_; // guards everything below; taken inside registryMutex_ or alone
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    size_t bytes_ = 0;
    bool over_ = false;
    bool dropped_ = false;
    std::string finalLine_;
};

// The wake-up of a job's running tools when it is cancelled: a descriptor that becomes
// readable at the cancel and stays so, for a tool's line reads to wait on beside the
// tool's output (Process::stopOn). Shared by the job's entry, until the job ends, and by
// every tool run that waits on it, so that it is closed only once nobody waits on it.
class CancelSignal {
public:
    CancelSignal();
    ~CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;
    // -1 when the descriptor could not be made: the tool is then stopped at its next
    // line, as the job's other steps are.
    int fd() const { return fd_; }
    void raise();

private:
    int fd_;
};

// One job of this run of the server, or one the journal remembers.
class JobEntry {
public:
    int number() const { return number_; }
    // Set by cancel(); the job's waits and tool runs look at it.
    bool cancelRequested() const { return cancel_.load(); }
    // Set once the job waits at the stop's gate (holdWhileStopping) for the end.
    bool parked() const { return parked_.load(); }
    // While the command that runs the job has not returned (its final reply may still
    // be on its way): from submit() to setActive(false).
    bool active() const { return active_.load(); }

private:
    friend class JobRegistry;
    explicit JobEntry(const JobRecord& record) : number_(record.number), record_(record) { }

    const int number_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> parked_{false};
    std::atomic<bool> active_{false};
    JobRecord record_; // guarded by the registry's registryMutex_
    std::vector<std::shared_ptr<JobFollower>> followers_; // the same
    std::shared_ptr<CancelSignal> cancelSignal_; // the same; made when a tool first waits
    std::mutex journalMutex_; // orders the writes of this job's file; before registryMutex_
};

// How a start settles the jobs that an earlier run of the server left unfinished.
struct JobRestart {
    // Where the usage records of the copies cut short go (logDir empty: nowhere).
    RecordPlaces records;
    // Whether the project of that id is still in the spool; unset: none is.
    std::function<bool(const std::string& project)> projectKept;
};

// What a caller may do with a job.
enum class JobAccess { Allowed, NoSuchJob, NotYours };

// Who asks: the account logged in (empty: none) and the connection's number.
struct JobCaller {
    std::string user;
    int connectionNo = 0;
};

class JobRegistry : public EvictionGuard {
public:
    // listJobs shows this many finished jobs after the unfinished ones.
    static constexpr int ListedFinished = 20;
    // A follower this many bytes behind is dropped.
    static constexpr size_t FollowerLimit = 1 << 20;
    // The status of a job that a restart found unfinished.
    static const char* const InterruptedByRestart; // "interrupted by restart"
    // The status of a copy that the server's stop cut short.
    static const char* const InterruptedByStop; // "interrupted by stop"
    // Why a job is refused, or ended at the stop's gate, once the server stops.
    static const char* const ServerStops; // "the server stops"

    static JobRegistry& instance();

    // Opens the journal in dir (at start-up and at every reload, which runs while no
    // job does): the jobs it remembers come back, numbers go on after the highest ever
    // given, old finished files are pruned. report gets every log line (files moved
    // aside, a folder that cannot be used, how each unfinished job was settled). Jobs
    // of this run stay as they are.
    //
    // A job of an earlier run that had not ended is settled: each copy it was writing
    // counts as failed with InterruptedByRestart, in the journal and (through
    // restart.records) in the usage records and the history. An offline burn whose
    // project restart.projectKept finds in the spool goes back to queued, to be run
    // again for the copies not yet written (takeResumable); one with all its copies
    // written ends done; every other one ends interrupted (InterruptedByRestart). The
    // connection number of such a job is cleared: it named a connection of the earlier
    // run, and its key still reaches it.
    void open(const std::string& dir, const std::function<void(const std::string&)>& report,
        const JobRestart& restart = JobRestart());
    // The jobs the last open() put back in the queues, once: the caller runs them.
    std::vector<std::shared_ptr<JobEntry>> takeResumable();
    // Empty while jobs can be taken; else why the folder cannot be used.
    std::string folderProblem() const;
    // The folder's name.
    std::string folder() const;

    // A new job from draft (number, key and times are filled in): written to the
    // journal as queued. Throws new Exception "the job folder DIR cannot be used" when
    // the journal cannot take it.
    std::shared_ptr<JobEntry> submit(const JobRecord& draft);
    // The job's record now (a copy).
    JobRecord record(const JobEntry& job) const;

    // The changes of a job, each written to the journal.
    void setState(JobEntry& job, JobState state);
    // writer claimed: the state reserved, the writer added, the start time set once.
    void claimWriter(JobEntry& job, int writer);
    // A copy went onto an accepted medium; kind: its letters as the usage records
    // have them ("S", "SD", "C").
    void copyStarted(JobEntry& job, const std::string& kind);
    // One attempt at a copy ended (its result "written", "failed" or "cancelled"): it
    // joins the job's attempts and is no longer in the making, and the copy counts as
    // written or failed (the first reason kept as the job's error) unless again: it is
    // to be written again.
    void copyEnded(JobEntry& job, const CopyAttempt& attempt, bool again = false);
    // A copy that was to be written again and never was (no writer took it up) counts
    // as failed with message.
    void copyFailedForGood(JobEntry& job, const std::string& message);
    // The job goes on without its client (the answer "setBurnOffline"): a restart runs
    // it again.
    void setOffline(JobEntry& job);
    // The job ended in state with finalLine (its last reply): followers get it, and
    // its submitter a mail when it has an address (JobMail, on a thread of its own,
    // with no lock held). Only the first end of a job counts.
    void end(JobEntry& job, JobState state, const std::string& finalLine);
    // The success reply of a job, "OK " + text, with the job (when session runs one)
    // ended as done first, so that whoever sees the reply finds the journal ended.
    static void replySuccess(class JobReporter& session, const char* text);

    // Whether caller may see or change job number (key: the KEY given, or empty).
    JobAccess access(int number, const JobCaller& caller, const std::string& key,
        std::shared_ptr<JobEntry>* job);
    // Marks the job for cancelling and raises its cancel signal; false when it has
    // already ended.
    bool cancel(JobEntry& job);
    // The job's cancel signal, raised already when the cancel came first; null once the
    // job has ended. The entry lets go of it when the job ends.
    std::shared_ptr<CancelSignal> cancelSignal(JobEntry& job);

    // The progress in percent of the step the job of record is at: its writer's while
    // it is at one, 100 once done, else 0.
    static int percentOf(const JobRecord& record);

    // The jobs caller may see (all when all is set), unfinished first by number, then
    // the last ListedFinished finished ones.
    std::vector<JobRecord> list(const JobCaller& caller, bool all) const;

    // Starts following job: its lines from now on; a follower of an ended job is
    // over at once.
    std::shared_ptr<JobFollower> follow(JobEntry& job);
    void unfollow(JobEntry& job, const std::shared_ptr<JobFollower>& follower);
    // One line of job for its followers (never waits for them).
    void publish(JobEntry& job, const std::string& line);

    // --- the server's stop ---
    // The server stops: from now on submit() throws ServerStops, and every unfinished
    // burn that has a project becomes an offline job in the journal, so that the
    // restart runs it (the jobs learn of it at holdWhileStopping).
    void beginStop();
    bool stopping() const { return stopping_.load(); }
    // Called by a job between its steps (in the writer queues, while it waits for a
    // medium, before each copy): returns at once while the server runs. Once it
    // stops, a burn that the restart runs again tells its client so ("HINT the server
    // stops; job N goes on after the restart"), is parked and waits for the end of the
    // process without returning; any other job is ended by throwing new Exception
    // ServerStops. Nothing for a session that runs no job.
    static void holdWhileStopping(JobReporter& session);
    // A command runs job (true; submit() sets it) or has returned (false).
    void setActive(JobEntry& job, bool active) { job.active_.store(active); }
    // What the stop waits for: one text per job whose command still runs and that has
    // not parked, such as "job 3 (writing on writer 1)"; empty when there is nothing
    // to wait for.
    std::vector<std::string> stopWaitsFor() const;
    // The process ends now: every copy on a medium is recorded failed with status
    // (usage records through places, and the journal), and from then on no change
    // of a job is journaled and no usage record is written (the jobs' threads end
    // with the process).
    void endForExit(const RecordPlaces& places, const char* status);

    // True while a job that has not ended names the project id: the spool never
    // evicts it (EvictionGuard).
    bool keeps(const char* id) override;

    // Removes every job and closes the journal (tests).
    void reset();

    static constexpr int KindCount = int(JobKind::Copy) + 1;
    static constexpr int StateCount = int(JobState::Interrupted) + 1;
    // The jobs now in the unfinished state (0 for an end state), and the jobs of kind
    // that ended in state since the server started (those an earlier run left
    // unfinished count as the start settles them). Atomics kept with every change of a
    // record, so the metrics page reads them without registryMutex_; a value may be a
    // moment old.
    int jobsIn(JobState state) const;
    long long jobsEnded(JobKind kind, JobState state) const;

    JobRegistry(const JobRegistry&) = delete;
    JobRegistry& operator=(const JobRegistry&) = delete;

private:
    JobRegistry();
    ~JobRegistry() = delete;

    // Settles r, a job of an earlier run that had not ended (see open()), and writes it.
    void settle(JobRecord& r, JobJournal& journal, const JobRestart& restart,
        const std::function<void(const std::string&)>& report);
    // Writes the job's record as it is now; logs a failure.
    void journal(JobEntry& job);
    // Changes the job's record under the lock, then journals it.
    void change(JobEntry& job, const std::function<void(JobRecord&)>& edit);
    bool maySee(const JobRecord& record, const JobCaller& caller) const;

    // Guards jobs_, journal_, problem_, nextNumber_ and every entry's record and
    // followers; held for no file operation but the start's open.
    mutable std::mutex registryMutex_;
    std::map<int, std::shared_ptr<JobEntry>> jobs_;
    std::vector<std::shared_ptr<JobEntry>> resumable_;
    std::atomic<bool> stopping_{false};
    bool frozen_ = false; // set by endForExit: nothing is journaled any more
    std::unique_ptr<JobJournal> journal_;
    std::string problem_ = "is not set";
    int nextNumber_ = 1;
    // Changed with the records they count, read without registryMutex_.
    std::atomic<int> inState_[StateCount] = {};
    std::atomic<long long> ended_[KindCount][StateCount] = {};
    std::mutex numberMutex_; // orders the writes of the file "last"; before registryMutex_
};
