// An offline burn of an earlier run, run again after the restart.
#include "service/ResumedJob.h"

#include "config/Config.h"
#include "config/ReloadControl.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/MonotonicClock.h"
#include "foundation/SystemHelpers.h"
#include "foundation/Thread.h"
#include "jobs/BurnJob.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobSettings.h"
#include "queues/Queue.h"
#include "queues/WriterQueues.h"
#include "service/ConnectionRegistry.h"
#include "service/JobOptions.h"
#include "service/Server.h"
#include "spool/Session.h"
#include "spool/Store.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

// Burns the jobs that a restart left resumable once more, each on its own thread and without a
// client. startAll() creates a ResumedJob per job; prepare() rebuilds its options from the journal
// record, takes a connection number and reopens the project. The Runner then calls run(), which
// hands the object to BurnJob. Output passes through sendLine() and sendNumbered() to publish()
// and on to the JobRegistry. The Runner owns the ResumedJob, whose destructor gives back what
// prepare() took.
class ResumedJob::Runner : public Thread {
public:
    explicit Runner(ResumedJob* job) : job_(job) { }
    ~Runner() override { delete job_; }
    void run() override { job_->run(); }

private:
    ResumedJob* job_;
};

namespace {

// Ends job as interrupted: it cannot be run again (the log says why).
void interrupt(JobEntry& job)
{
    JobRegistry::instance().end(
        job, JobState::Interrupted, std::string("ERR ") + JobRegistry::InterruptedByRestart);
}

} // namespace

ResumedJob::ResumedJob(std::shared_ptr<JobEntry> job) : job_(std::move(job)) { }

ResumedJob::~ResumedJob()
{
    // Undoes the first step of prepare(), also when prepare() failed later on.
    JobRegistry::instance().setActive(*job_, false);
    // The project was reopened under this connection number, so it is closed before the number is
    // given up.
    project_.reset();
    // The number is still 0 when prepare() failed before it registered a connection; closing then
    // would end a session that was never counted.
    if (requester_.connectionNo != 0) {
        ConnectionRegistry::instance().close(peer_);
        ReloadControl::instance().sessionEnded();
    }
}

bool ResumedJob::prepare(std::string* why)
{
    JobRegistry::instance().setActive(*job_, true);
    JobRecord record = JobRegistry::instance().record(*job_);
    // The checks that need no connection come first, so that a refusal here has little to undo.
    if (!JobOptions::fromCommands(
            record.options, Config::instance().getMaxCopies(), &options_, why))
        return false;
    if (record.copies < 1 || record.written >= record.copies) {
        *why = "no copies left to write";
        return false;
    }
    // Only the rest is burned: 5 copies with 2 written leave 3. This replaces the setCopies value
    // read from the options.
    options_.copies = record.copies - record.written;
    options_.burnOffline = true;
    std::shared_ptr<Store> store = Store::current();
    if (!store) {
        *why = "the spool store is not available";
        return false;
    }
    // Counted as the offline job's connection was: a reload waits for it, and its
    // number names its places in the queues and the spool's waiting line.
    peer_ = Server::hasControlBytes(record.peer.c_str()) || record.peer.empty()
        ? std::string("unknown")
        : record.peer;
    // From here on the destructor must call sessionEnded(), which it does once connectionNo is set
    // on the next line.
    ReloadControl::instance().sessionStarted();
    requester_.connectionNo = ConnectionRegistry::instance().open(peer_, nullptr);
    int now = (int)Clock::current().now();
    requester_.connectedAt = now;
    requester_.sessionStart = now;
    // The first name that is not empty wins: the user, then the owner, then "unknown".
    std::string user = !record.user.empty() ? record.user
        : !record.owner.empty()             ? record.owner
                                            : std::string("unknown");
    requester_.userID = user.c_str();
    requester_.userWord2 = "unknown";
    requester_.peerName = peer_.c_str();
    try {
        // Failure comes in two forms, an exception or a null session, and both end in a refusal
        // with its own reason.
        project_.reset(store->reopenSession(requester_.connectionNo, record.project.c_str()));
    } catch (Exception* e) {
        *why = e->getMessage().cText();
        delete e;
        return false;
    }
    if (!project_) {
        *why = "its project is no longer in the spool";
        return false;
    }
    return true;
}

void ResumedJob::run()
{
    // Must be set before the burn starts, because publish() drops lines from any other thread.
    thread_ = currentThreadId();
    JobRegistry& registry = JobRegistry::instance();
    // Read once, so the whole burn works with the same settings even if the configuration is
    // reloaded.
    JobSettings settings = JobSettings::read(Config::instance());
    Log::instance().log(
        2, String::EMPTY + "job " + job_->number() + " runs again: " + options_.copies + " copies");
    try {
        BurnJob(*this, settings).burnSession();
    } catch (Exception* e) {
        // Exceptions are thrown as pointers; this frees it on leaving the block, after its message
        // has been used twice.
        std::unique_ptr<Exception> owned(e);
        // A cancelled burn also ends in an exception, so the request decides the state, whatever
        // the message says.
        if (job_->cancelRequested())
            registry.end(
                *job_, JobState::Cancelled, std::string("ERR ") + JobContext::CancelledByRequest);
        else
            registry.end(*job_, JobState::Failed, std::string("ERR ") + e->getMessage().cText());
        Log::instance().log(
            2, String::EMPTY + "job " + job_->number() + " failed again: " + e->getMessage());
        return;
    }
    registry.end(*job_, JobState::Done, "OK cdrecord success");
}

JobRequester ResumedJob::requester() const
{
    return requester_;
}

void ResumedJob::publish(const std::string& line)
{
    if (currentThreadId() != thread_)
        return;
    // Only the first line is kept, so that one message stays one line. Without a newline, find()
    // gives npos and substr() the whole text.
    std::string cut = line.substr(0, line.find('\n'));
    // The 32 extra bytes leave room for the keyword or code in front of a text of full length.
    if (cut.size() > (size_t)Server::MaxTextBytes + 32)
        cut.resize(Server::MaxTextBytes + 32);
    JobRegistry::instance().publish(*job_, cut);
}

void ResumedJob::sendLine(const char* keyword, const char* format, ...)
{
    // The tools' own output is for clients that asked for it; nobody could.
    if (std::strcmp(keyword, "CDRECORD") == 0 || std::strcmp(keyword, "MKISOFS") == 0)
        return;
    // vsnprintf cuts a longer text to MaxTextBytes and always ends it with a null.
    char text[Server::MaxTextBytes + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    publish(std::string(keyword) + " " + text);
}

void ResumedJob::sendNumbered(int, int code, const char* text, int logLevel)
{
    char line[Server::MaxTextBytes + 64];
    // Code 7 is written as "007", and the text stops at its first newline.
    snprintf(line, sizeof line, "%03d %.*s", code, (int)std::strcspn(text, "\n"), text);
    // Messages of level 10 and above skip the log but are still published.
    if (logLevel < 10)
        Log::instance().log(logLevel, line);
    publish(line);
}

String* ResumedJob::textHook(const String& text)
{
    // A write protection key never reaches the journal, so a job that had one is not
    // run again (JobOptions); the text goes on the disc as it is.
    return new String(text);
}

void ResumedJob::startAll(const std::function<void(const std::string&)>& report)
{
    JobRegistry& registry = JobRegistry::instance();
    for (const std::shared_ptr<JobEntry>& job : registry.takeResumable()) {
        const std::string number = std::to_string(job->number());
        // On each early way out below, the destructor releases whatever prepare() had taken by
        // then.
        std::unique_ptr<ResumedJob> resumed(new ResumedJob(job));
        std::string why;
        if (!resumed->prepare(&why)) {
            interrupt(*job);
            report("job " + number + " cannot run again (" + why +
                "): " + JobRegistry::InterruptedByRestart);
            continue;
        }
        // Connection 7 gives 700, the number looked up in the queues below. It is read before
        // release() and start(), since the running thread may delete the object at any time
        // afterwards.
        int id = resumed->requester_.connectionNo * 100;
        Runner* runner = new Runner(resumed.release());
        if (!runner->start()) {
            // This deletes the ResumedJob too; the entry itself lives on through the loop's shared
            // pointer, so interrupt() can still use it.
            delete runner;
            interrupt(*job);
            report("job " + number +
                " cannot run again (cannot start a thread): " + JobRegistry::InterruptedByRestart);
            continue;
        }
        report("job " + number + " runs again");
        // Its place in the queues comes before any client's.
        long long until = monotonicMillis() + EnterMillis;
        // Waits until the job is in a queue, has left the Queued state or has ended, so that jobs
        // enter in the order of the list. Running out of time ends only the wait; the job itself
        // goes on.
        for (;;) {
            JobRecord r = registry.record(*job);
            // Fetched anew in each round, since there may be no queues yet or others may have
            // taken their place.
            std::shared_ptr<WriterQueues> queues = WriterQueues::current();
            if (r.isEnded() || r.state != JobState::Queued ||
                (queues && queues->getRank(id) != Queue::Absent) || monotonicMillis() > until)
                break;
            usleep(10000);
        }
    }
}
