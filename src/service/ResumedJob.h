// An offline burn that a restart found unfinished, run again without its client.
//
// The job keeps its number, key, owner and journal; it writes the copies not yet
// written, with the options its journal kept, from its project as the spool holds it.
// Nobody is connected to it: its lines go only to its followers ("followJob N KEY"),
// its answers are never asked for, and "cancelJob" from its owner or with its key ends
// it as any job's. While it runs it counts as an open connection and a live session,
// as the offline job's own connection did, so a reload waits for it and its number
// names its places in the writer queues.
//
// Who owns what: startAll() builds one object per job and hands it to a thread of its
// own (ResumedJob::Runner), which deletes it when the job has ended.
#pragma once

#include "jobs/BurnOptions.h"
#include "jobs/JobReporter.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class JobEntry;
class Session;

class ResumedJob final : public JobReporter {
public:
    // How long startAll waits for one job to enter the writer queues.
    static const int EnterMillis = 10000;

    // Runs every job that the job registry put back in the queues at its last open
    // (JobRegistry::takeResumable), each on a thread of its own, and returns once each
    // has entered the writer queues or ended: jobs of the earlier run come before any
    // client's. A job whose options or project cannot be taken ends at once as
    // interrupted, with why. report gets one line per job.
    static void startAll(const std::function<void(const std::string&)>& report);

    ~ResumedJob();
    ResumedJob(const ResumedJob&) = delete;
    ResumedJob& operator=(const ResumedJob&) = delete;

    // --- JobReporter ---
    BurnOptions& options() override { return options_; }
    const BurnOptions& options() const override { return options_; }
    Session* projectSession() override { return project_.get(); }
    JobRequester requester() const override;
    JobEntry* job() override { return job_.get(); }
    // No client takes replies; the lines of the job's own thread go to its followers.
    void replyOK(const char*, ...) override { }
    void replyERR(const char*, ...) override { }
    void sendLine(const char* keyword, const char* format, ...) override
        __attribute__((format(printf, 3, 4)));
    void sendNumbered(int writer, int code, const char* text, int logLevel) override;
    bool isCommandCancelled() override { return false; }
    int waitForClient(int) override { return -1; }
    bool filterCancel(bool, int) override { return false; }
    bool isOffline() const override { return true; }
    void setOffline(bool) override { }
    void sendWriterStatus() override { }
    String* textHook(const String& text) override;
    MediumPolicy mediumPolicy() const override { return MediumPolicy::DvdAndUserIDs; }
    int nextToolRun() override { return ++toolRuns_; }

private:
    class Runner;

    explicit ResumedJob(std::shared_ptr<JobEntry> job);
    // Takes the journal's options and the project; false with why when it cannot.
    bool prepare(std::string* why);
    // Writes the copies on the calling thread and ends the job.
    void run();
    void publish(const std::string& line);

    std::shared_ptr<JobEntry> job_;
    BurnOptions options_;
    std::unique_ptr<Session> project_;
    JobRequester requester_;
    std::string peer_; // the address counted in the connection registry
    int thread_ = 0; // the thread that runs the job: the others' lines are dropped
    std::atomic<int> toolRuns_{0};
};
