// The commands that reach jobs from any connection: "listJobs", "followJob" and
// "cancelJob".
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "jobs/JobRegistry.h"
#include "service/ClientStream.h"
#include "service/CommandTable.h"
#include "service/Server.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const BadArgument = "missing or invalid argument";

// How often a cancelJob looks whether the job has ended, and how long it waits for a
// job that does not end (a fixation takes minutes, not hours).
const int CancelPollMilliseconds = 100;
const int CancelWaitSeconds = 3600;
// How long a follower waits for lines before it looks at its own client.
const int FollowPollMilliseconds = 500;

JobCaller callerOf(const Server& server)
{
    JobCaller caller;
    if (server.isLoggedIn())
        caller.user = server.userID().cText();
    caller.connectionNo = server.connectionNo();
    return caller;
}

// A positive decimal job number without sign or leading zero.
int jobNumber(const char* word)
{
    if (!word || word[0] < '1' || word[0] > '9')
        throw new Exception("%s", BadArgument);
    long long n = 0;
    for (const char* p = word; *p; p++) {
        if (*p < '0' || *p > '9' || (n = n * 10 + (*p - '0')) > INT_MAX)
            throw new Exception("%s", BadArgument);
    }
    return (int)n;
}

// A key of 32 hexadecimal digits, in small letters; empty when none was given.
std::string jobKey(const CommandWords& words)
{
    if (words.n < 2)
        return std::string();
    std::string key = words.word[2];
    if (key.size() != 32)
        throw new Exception("%s", BadArgument);
    for (char& c : key) {
        if (c >= 'A' && c <= 'F')
            c = (char)(c - 'A' + 'a');
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            throw new Exception("%s", BadArgument);
    }
    return key;
}

// The job the command names, when the caller may reach it; throws the command's ERR.
std::shared_ptr<JobEntry> reachJob(Server& server, const CommandWords& words, int* number)
{
    *number = jobNumber(words.word[1]);
    std::string key = jobKey(words);
    std::shared_ptr<JobEntry> job;
    switch (JobRegistry::instance().access(*number, callerOf(server), key, &job)) {
    case JobAccess::Allowed:
        return job;
    case JobAccess::NoSuchJob:
        throw new Exception("no such job %d", *number);
    case JobAccess::NotYours:
        break;
    }
    throw new Exception("job %d is not yours", *number);
}

void commandListJobs(Server& server, CommandWords&)
{
    for (const JobRecord& r : JobRegistry::instance().list(callerOf(server), false)) {
        std::string writer = r.writers.empty() ? "-" : std::to_string(r.writers.back() + 1);
        server.sendLine("INFO", "job %d %s %s %s %d/%d %d", r.number, JobRecord::stateName(r.state),
            JobRecord::kindName(r.kind), writer.c_str(), r.written, r.copies,
            JobRegistry::percentOf(r));
    }
    server.replyOK();
}

// Sends the job's final line as this command's reply.
void replyFinal(Server& server, const std::string& line)
{
    if (line.compare(0, 3, "OK ") == 0)
        server.replyOK("%s", line.c_str() + 3);
    else if (line.compare(0, 4, "ERR ") == 0)
        server.replyERR("%s", line.c_str() + 4);
    else
        server.replyERR("%s", line.c_str());
}

void commandFollowJob(Server& server, CommandWords& words)
{
    int number;
    std::shared_ptr<JobEntry> job = reachJob(server, words, &number);
    JobRegistry& registry = JobRegistry::instance();
    std::shared_ptr<JobFollower> follower = registry.follow(*job);
    Log::instance().log(
        3, String::EMPTY + "job " + number + " followed by connection " + server.connectionNo());
    for (;;) {
        std::vector<std::string> lines;
        std::string finalLine;
        bool over = follower->take(lines, FollowPollMilliseconds, &finalLine);
        for (const std::string& line : lines)
            server.sendFollowedLine(line.c_str());
        if (over) {
            if (finalLine.empty())
                throw new Exception("job %d: the lines came faster than they were read", number);
            replyFinal(server, finalLine);
            return;
        }
        if (server.isCommandCancelled()) {
            registry.unfollow(*job, follower);
            server.replyOK();
            return;
        }
        if (server.getInput().inputEnded()) {
            registry.unfollow(*job, follower);
            return;
        }
    }
}

void commandCancelJob(Server& server, CommandWords& words)
{
    int number;
    std::shared_ptr<JobEntry> job = reachJob(server, words, &number);
    JobRegistry& registry = JobRegistry::instance();
    if (!registry.cancel(*job))
        throw new Exception("job %d has ended", number);
    Log::instance().log(
        2, String::EMPTY + "job " + number + " cancelled by connection " + server.connectionNo());
    // The job ends at its next look (a fixation is let finish first): the reply says
    // it has ended and its writer is free.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(CancelWaitSeconds);
    while (!registry.record(*job).isEnded() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(CancelPollMilliseconds));
    server.replyOK("job %d cancelled", number);
}

const CommandEntry table[] = {
    {"listJobs", commandListJobs, true, 0, 0, nullptr},
    {"followJob", commandFollowJob, true, 1, 2, BadArgument},
    {"cancelJob", commandCancelJob, true, 1, 2, BadArgument},
    {nullptr, nullptr, false, 0, 0, nullptr},
};

} // namespace

const CommandEntry* jobListCommandTable()
{
    return table;
}
