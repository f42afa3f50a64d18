// "blank" and "copy": jobs without an upload.
#include "Commands.h"

#include "Format.h"
#include "JobFollower.h"
#include "StatusReader.h"
#include "protocol/ClientError.h"
#include "protocol/ProtocolSession.h"
#include "protocol/ProtocolWords.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Follows the job of line and shows its end; done is the text of success.
int runJob(ClientContext& context, ProtocolSession& session, const std::string& line, int copies,
    const std::string& medium, const std::string& done)
{
    // The clock starts before the command goes out, so the duration shown at the end includes time
    // spent queued or waiting for a medium. It is a steady clock, which a change of the system
    // time does not move.
    Clock::time_point started = Clock::now();
    Display& display = context.display();
    session.connection().sendLine(line);
    // The follower keeps a plain pointer to this reader, so the reader is declared first and
    // outlives it.
    StatusReader status(context.address().host, context.address().port);
    // Default answers accept nothing in advance: a refused medium is shown as a warning and no
    // reply is sent.
    JobFollower follower(session, display, JobAnswers(), copies, medium, &status);
    JobOutcome outcome = follower.follow();
    long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    if (outcome.result == JobOutcome::Done || outcome.result == JobOutcome::Offline)
        display.finished(true, "done", done + " in " + Format::duration(seconds));
    else if (outcome.result == JobOutcome::Cancelled)
        display.finished(false, "cancelled", "cancelled: " + outcome.text);
    else
        display.finished(false, "failed", outcome.text);
    return outcome.exitStatus();
}

} // namespace

namespace Commands {

int blank(ClientContext& context, const BlankSettings& blank)
{
    ProtocolSession& session = context.connect();
    // The medium has to be settled before runJob sends the job line, because after that the
    // connection carries the job's own lines.
    if (!blank.medium.empty())
        session.require(
            "setMedium " + ProtocolWords::encode(blank.medium), "the server refused the medium");
    // CD-RW replaces an empty medium here because the follower would otherwise ask for a CD-R in
    // its reservation message.
    return runJob(context, session, "blank " + blank.mode, 1,
        blank.medium.empty() ? "CD-RW" : blank.medium, "done: the medium was blanked");
}

int copy(ClientContext& context, const CopySettings& copy)
{
    ProtocolSession& session = context.connect();
    // Checked first, so a server without copy support is sent none of the settings.
    if (!session.features().has("copySupport"))
        throw ClientError(ExitJobFailed, "the server does not copy discs");
    if (!copy.medium.empty())
        session.require(
            "setMedium " + ProtocolWords::encode(copy.medium), "the server refused the medium");
    session.require(
        "setCopies " + std::to_string(copy.copies), "the server refused the number of copies");
    // The number of copies also decides whether the follower asks the status page for a bar per
    // writer, which needs more than one.
    return runJob(context, session, "burnCopy", copy.copies, copy.medium,
        std::string("done: ") +
            (copy.copies == 1 ? "1 copy" : Format::count(copy.copies) + " copies") + " written");
}

} // namespace Commands
