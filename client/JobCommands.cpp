// "blank" and "copy": jobs without an upload.
#include "Commands.h"

#include "Format.h"
#include "JobFollower.h"
#include "JobKeys.h"
#include "StatusReader.h"
#include "protocol/ClientError.h"
#include "protocol/ProtocolSession.h"
#include "protocol/ProtocolWords.h"

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

// How long a cancelJob's refusal may take to come (its acceptance comes with the end).
const int RefusalMillis = 1000;

// Follows the job of line and shows its end; done is the text of success.
int runJob(ClientContext& context, ProtocolSession& session, const std::string& line, int copies,
    const std::string& medium, const std::string& done, bool blanking = false, int job = 0,
    const std::string& key = "")
{
    // Time runs from here, so for a job that began earlier and is only followed, the last line
    // tells how long it was followed.
    Clock::time_point started = Clock::now();
    Display& display = context.display();
    // Sent without waiting for a reply: the steps and the final answer come as lines on this
    // connection, and follow() below reads them to the end.
    session.connection().sendLine(line);
    StatusReader status(context.address().host, context.address().port);
    JobFollower follower(session, display, JobAnswers(), copies, medium, &status);
    if (context.severalServers())
        follower.setServerName(context.address().name());
    // Taken once the connection stands, when choose() and the login have settled which server has
    // the job; the key is filed under that name.
    std::string server = Commands::serverName(context);
    // Stores the key as soon as the server numbers the job, so that a later follow or cancel finds
    // it with JobKeys::find. Both callbacks refer to locals of this function, which works because
    // the follower calls them only within follow().
    follower.onNumbered = [&](int number, const std::string& key) {
        JobKeys::remember(server, number, key);
    };
    // The main connection is taken up by the job's lines, so the cancel goes over the side
    // connection. A ClientError thrown from here makes the follower fall back to a plain "cancel".
    follower.cancelJob = [&](int number, const std::string& key) {
        Commands::sendCancelJob(context, number, key);
    };
    if (blanking)
        follower.setBlanking();
    // A followed job's number and key are known beforehand; blank and copy leave job at 0 and
    // learn both from the server's "HINT job" line.
    if (job > 0)
        follower.setJob(job, key);
    JobOutcome outcome = follower.follow();
    long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    // A note is set when a cancel by number was sent or another client cancelled the job. It
    // replaces the usual last line, and a job that ended well all the same still returns 0.
    if (!outcome.cancelNote.empty())
        return Commands::finishCancelled(
            display, outcome.cancelNote, outcome.result == JobOutcome::Done);
    if (outcome.result == JobOutcome::Done || outcome.result == JobOutcome::Offline)
        display.finished(true, "done", done + " in " + Format::duration(seconds));
    else if (outcome.result == JobOutcome::Cancelled)
        display.finished(false, "cancelled", "cancelled: " + outcome.text);
    else
        display.finished(false, "failed", outcome.failureText());
    return outcome.exitStatus();
}

// The lines of a listJobs reply as a table or JSON lines; server names the jobs
// "server#N" when it is not empty.
void printJobs(ClientContext& context, const Reply& reply, const std::string& server, bool json)
{
    for (const std::string& line : reply.lines) {
        std::istringstream words(line);
        std::string info, job, state, kind, writer, copies;
        int number = 0, percent = 0;
        // The fields come in a fixed order, as in "INFO job 7 writing burn 2 1/3 45". A line with
        // too few words, or without numbers where number and percent stand, is shown as detail and
        // gives no row.
        if (!(words >> info >> job >> number >> state >> kind >> writer >> copies >> percent) ||
            info != "INFO" || job != "job") {
            context.display().detail(line);
            continue;
        }
        std::string name =
            server.empty() ? std::to_string(number) : server + "#" + std::to_string(number);
        if (json) {
            int written = 0, asked = 0;
            // "1/3" gives written 1 and asked 3; what doesn't scan stays 0.
            std::sscanf(copies.c_str(), "%d/%d", &written, &asked);
            // A writer that is not all digits, or has more than four of them, becomes null; the
            // length limit also keeps atoi within range.
            nlohmann::json entry = {{"event", "job"}, {"number", number}, {"state", state},
                {"kind", kind},
                {"writer",
                    writer.find_first_not_of("0123456789") != std::string::npos || writer.size() > 4
                        ? nlohmann::json(nullptr)
                        : nlohmann::json(std::atoi(writer.c_str()))},
                {"copies", asked}, {"copiesWritten", written}, {"percent", percent}};
            if (!server.empty()) {
                entry["server"] = server;
                entry["name"] = name;
            }
            std::printf("%s\n",
                entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        } else {
            std::printf("%6s  %-11s %-5s %6s %6s %3d%%\n", Format::printable(name).c_str(),
                Format::printable(state).c_str(), Format::printable(kind).c_str(),
                Format::printable(writer).c_str(), Format::printable(copies).c_str(), percent);
        }
    }
}

} // namespace

namespace Commands {

int blank(ClientContext& context, const BlankSettings& blank)
{
    // choose comes before connect because it settles which server connect talks to. Without
    // --medium a CD-RW is assumed for the choice and for the messages, but no setMedium is sent.
    context.choose(blank.medium.empty() ? "CD-RW" : blank.medium, false);
    ProtocolSession& session = context.connect();
    if (!blank.medium.empty())
        session.require(
            "setMedium " + ProtocolWords::encode(blank.medium), "the server refused the medium");
    // The final true marks the job as blanking, so the follower asks for a medium to blank and
    // treats a writing step as blanking.
    return runJob(context, session, "blank " + blank.mode, 1,
        blank.medium.empty() ? "CD-RW" : blank.medium, "done: the medium was blanked", true);
}

int copy(ClientContext& context, const CopySettings& copy)
{
    context.choose(copy.medium.empty() ? "CD-R" : copy.medium, true);
    ProtocolSession& session = context.connect();
    // Both feature checks stand before the job's own line, so a server that lacks one of them ends
    // the command with no job started.
    if (!session.features().has("copySupport"))
        throw ClientError(ExitJobFailed, "the server does not copy discs");
    if (!copy.medium.empty())
        session.require(
            "setMedium " + ProtocolWords::encode(copy.medium), "the server refused the medium");
    // Settings go out one at a time and each must be accepted; a refusal throws before "burnCopy"
    // starts the job.
    session.require(
        "setCopies " + std::to_string(copy.copies), "the server refused the number of copies");
    if (copy.verify) {
        if (!session.features().has("verify"))
            throw ClientError(
                ExitJobFailed, "the server does not verify what it writes (--verify)");
        session.require("setVerify", "the server refused to verify");
    }
    // The medium may be empty here; the follower then speaks of a CD-R, the same default as in the
    // choice above.
    return runJob(context, session, "burnCopy", copy.copies, copy.medium,
        std::string("done: ") +
            (copy.copies == 1 ? "1 copy" : Format::count(copy.copies) + " copies") + " written");
}

void sendCancelJob(ClientContext& context, int number, const std::string& key)
{
    Connection& side = context.side().connection();
    side.sendLine("cancelJob " + std::to_string(number) + (key.empty() ? "" : " " + key));
    // A refusal comes at once; the reply to a cancel that took comes with the job's end.
    std::string line;
    // Silence for RefusalMillis, or a line that doesn't start with "ERR ", counts as accepted. The
    // error text is the line without those four characters.
    if (side.readLine(line, RefusalMillis) == Connection::Line && line.compare(0, 4, "ERR ") == 0)
        throw ClientError(ExitJobFailed, line.substr(4));
}

int finishCancelled(Display& display, const std::string& note, bool done)
{
    display.finished(done, done ? "finished" : "cancelled", note);
    return done ? ExitDone : ExitCancelled;
}

std::string serverName(const ClientContext& context)
{
    return context.address().host + ":" + std::to_string(context.address().port);
}

int jobs(ClientContext& context)
{
    bool json = context.settings().mode == Display::Json;
    bool several = context.severalServers();
    if (!json)
        std::printf(
            "%6s  %-11s %-5s %6s %6s %4s\n", "JOB", "STATE", "KIND", "WRITER", "COPIES", "%");
    int status = ExitDone;
    // The loop runs on its own copy, so it doesn't depend on how use() changes the context.
    std::vector<ServerAddress> servers = context.servers();
    for (const ServerAddress& server : servers) {
        Reply reply;
        try {
            context.use(server);
            reply = context.connect().require("listJobs", "cannot list the jobs");
        } catch (const ClientError& e) {
            // With one server its error is the command's own and goes up to the caller. With
            // several, the server is named in a warning, the others are still listed, and the exit
            // status tells of the failure at the end.
            if (!several)
                throw;
            context.display().warning(server.name() + ": " + e.what());
            status = ExitJobFailed;
            continue;
        }
        printJobs(context, reply, several ? server.name() : std::string(), json);
    }
    return status;
}

// The server and number of a job given as "N" or "SERVER#N"; the context then talks to
// that server.
int jobOn(ClientContext& context, const std::string& job)
{
    size_t hash = job.rfind('#');
    std::string number = hash == std::string::npos ? job : job.substr(hash + 1);
    // Nine digits at most keep atoi within an int, and the ban on a leading 0 rules out job 0 as
    // well as "007".
    if (number.empty() || number.size() > 9 || number[0] == '0' ||
        number.find_first_not_of("0123456789") != std::string::npos)
        throw ClientError(ExitUsage, "invalid job \"" + job + "\": give N or SERVER#N");
    // "SERVER#12" switches the context to SERVER. This has to happen before the callers connect
    // and look up the key, since both depend on the current address.
    if (hash != std::string::npos)
        context.use(ServerAddress::parse(job.substr(0, hash)));
    else if (context.severalServers())
        throw ClientError(ExitUsage,
            "several servers are given: name the job as SERVER#" + number + " (as jobs shows)");
    return std::atoi(number.c_str());
}

int follow(ClientContext& context, const std::string& job)
{
    int number = jobOn(context, job);
    ProtocolSession& session = context.connect();
    std::string key = JobKeys::find(serverName(context), number);
    // One copy and no medium: the number of copies isn't known here, so the follower keeps to the
    // percentages in the protocol and doesn't poll for a bar per writer. Without a stored key the
    // job is asked for by number alone.
    return runJob(context, session,
        "followJob " + std::to_string(number) + (key.empty() ? "" : " " + key), 1, "",
        "done: " + context.jobName(number) + " ended", false, number, key);
}

int cancel(ClientContext& context, const std::string& job)
{
    int number = jobOn(context, job);
    ProtocolSession& session = context.connect();
    std::string key = JobKeys::find(serverName(context), number);
    // The reply waits for the job's end: a fixation is let finish first.
    Reply reply = session.command(
        "cancelJob " + std::to_string(number) + (key.empty() ? "" : " " + key), 900000);
    context.display().finished(reply.ok, reply.ok ? "cancelled" : "failed", reply.text);
    return reply.ok ? ExitDone : ExitJobFailed;
}

} // namespace Commands
