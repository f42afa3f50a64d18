// The lines of a running job, as steps and bars.
#include "JobFollower.h"

#include "Display.h"
#include "Format.h"
#include "Interrupt.h"
#include "StatusReader.h"
#include "protocol/ClientError.h"
#include "protocol/ProtocolSession.h"
#include "protocol/ProtocolWords.h"

#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

struct StepInfo {
    JobLine::StepKind step;
    const char* name; // the step in plain words; also its kind for scripts
    bool bar; // the step reports its progress
    // The longest silence of the server in the step: its own per-line time-outs
    // (mkisofs 120 s, cdrecord writing 3600 s, fixating 600 ticks, the DVD tools 120
    // and 300 s), with a margin.
    int silence;
};

// info() searches by step, so the order is free except for the first row, which is also its
// fallback. Writing may stay silent for 3600 + 120 s, fixating for 600 + 120 s.
const StepInfo steps[] = {
    {JobLine::NoStep, "starting", false, 600},
    {JobLine::WriterReserved, "waiting for a medium", false, 600},
    {JobLine::MediumDetected, "medium detected", false, 600},
    {JobLine::Checking, "checking the medium", false, 600},
    {JobLine::BlankingTOC, "blanking", true, 600},
    {JobLine::MakingImage, "creating image", true, 300},
    {JobLine::ImageReady, "image ready", false, 600},
    {JobLine::Writing, "writing", true, 3720},
    {JobLine::Formatting, "formatting", true, 420},
    {JobLine::Fixating, "fixating", true, 720},
    {JobLine::Closed, "disc closed", false, 600},
    {JobLine::Verifying, "verifying", true, 3600},
};

// The final text of a job that a cancelJob ended.
const char* const CancelledByRequest = "cancelled by request";

// While a medium is awaited the server stays silent until its wait ends (waitForCD,
// ten minutes unless the administrator set another); two hours leave room for that.
const int ReservedSilence = 7200;

// Writer states with progress, as the status page names them.
const char* const busyStates[] = {
    "blanking", "creating image", "writing", "fixating", "verifying", "reading"};

// The failures an option of the client can help with, found in the server's text or
// its reason. cdOnly: the advice is for a job that writes a CD.
struct AdviceRule {
    const char* words;
    bool cdOnly;
    const char* advice;
};
const AdviceRule adviceRules[] = {
    {"have the same Joliet name", false, "burn with --no-joliet or rename them"},
    {"Joliet tree sort failed", false, "burn with --no-joliet or rename them"},
    {"may not fit", true, "a DVD takes more: --medium DVD+R"},
    {"No space left", true, "a DVD takes more: --medium DVD+R"},
};

// The first rule that fits wins. A cdOnly rule also needs a medium whose name starts with "CD", so
// "No space left" on a DVD+R gives no advice.
std::string adviceFor(const std::string& text, const std::string& medium)
{
    for (const AdviceRule& rule : adviceRules)
        if (text.find(rule.words) != std::string::npos &&
            (!rule.cdOnly || medium.compare(0, 2, "CD") == 0))
            return rule.advice;
    return "";
}

const StepInfo& info(JobLine::StepKind step)
{
    for (const StepInfo& s : steps)
        if (s.step == step)
            return s;
    return steps[0];
}

// A writer in another state, such as "reserved", gets no bar.
bool busy(const std::string& state)
{
    for (const char* s : busyStates)
        if (state == s)
            return true;
    return false;
}

long long millisSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

} // namespace

int JobOutcome::exitStatus() const
{
    // There is no default, so a compiler that checks enum switches can point out a result added
    // later.
    switch (result) {
    case Done:
    case Offline:
        return ExitDone;
    case Cancelled:
        return ExitCancelled;
    case Failed:
        break;
    }
    return ExitJobFailed;
}

std::string JobOutcome::failureText() const
{
    // Text "burning failed", reason "No space left" and a CD give "burning failed: No space left;
    // a DVD takes more: --medium DVD+R". A reason that the text already contains is not repeated.
    std::string out = text;
    if (!reason.empty() && text.find(reason) == std::string::npos)
        out += (out.empty() ? "" : ": ") + reason;
    if (!advice.empty())
        out += "; " + advice;
    return out;
}

// Polling for a bar per writer starts only with more than one copy and a status reader; one copy
// has the Percent lines of the protocol. Session, display and status are kept by reference or
// pointer and must outlive the follower.
JobFollower::JobFollower(ProtocolSession& session, Display& display, const JobAnswers& answers,
    int copies, const std::string& medium, const StatusReader* status)
    : session_(session), display_(display), answers_(answers), copies_(copies),
      medium_(medium.empty() ? "CD-R" : medium), status_(status), pollBars_(copies > 1 && status)
{
}

int JobFollower::silenceSeconds(JobLine::StepKind step, bool reserved)
{
    // The wait for a medium overrides the step's own limit, because a person has to act before the
    // server speaks again.
    return reserved ? ReservedSilence : info(step).silence;
}

std::string JobFollower::stepName() const
{
    return reserved_ ? "waiting for a medium" : info(step_).name;
}

void JobFollower::startBar(const std::string& label)
{
    // At most one bar runs under the key "job", so the old one ends before its successor starts.
    // The label is kept even when the writer bars have taken over and nothing is drawn.
    if (!barLabel_.empty())
        display_.endProgress("job");
    barLabel_ = label;
    if (statusBars_)
        return;
    Progress p;
    p.key = "job";
    p.label = label;
    display_.progress(p);
}

void JobFollower::reservedMessage()
{
    std::string writer = "writer";
    if (status_) {
        try {
            ServerStatus status = status_->fetch(3000);
            const WriterLine* found = nullptr;
            int reserved = 0;
            for (const WriterLine& w : status.writers) {
                if (w.state == "reserved") {
                    reserved++;
                    found = &w;
                }
            }
            // With two writers reserved, the page doesn't tell which one waits for this job, so
            // none is named. found points into status and is used only while that lives.
            if (reserved == 1)
                writer = "writer " + std::to_string(found->number) + " (" + found->type + ")";
        } catch (const ClientError&) {
            // Without the status page the message names no writer.
        }
    }
    display_.step("reserved",
        writer + " reserved: insert " +
            (blanking_ ? "the " + medium_ + " to blank" : "a blank " + medium_));
}

void JobFollower::onStep(JobLine::StepKind step)
{
    // Mapped before the step is stored, so that the name, the bar, the silence limit (600 s in
    // place of 3720) and a later cancel note all follow from blanking.
    if (blanking_ && step == JobLine::Writing)
        step = JobLine::BlankingTOC;
    step_ = step;
    // Any other step means that the wait for a medium is over, and with it the long silence limit.
    if (step != JobLine::WriterReserved)
        reserved_ = false;
    const StepInfo& s = info(step);
    switch (step) {
    case JobLine::WriterReserved:
        reserved_ = true;
        if (!barLabel_.empty())
            display_.endProgress("job");
        barLabel_.clear();
        reservedMessage();
        return;
    case JobLine::MediumDetected:
        reserved_ = false;
        display_.step("detected", "medium detected");
        return;
    case JobLine::Checking:
    case JobLine::Closed:
        // Told only as detail. A bar still running, such as that of fixating, stays until the next
        // step replaces it or the job ends.
        display_.detail(s.name);
        return;
    case JobLine::ImageReady:
        if (!barLabel_.empty())
            display_.endProgress("job");
        // An empty label means that no bar runs: Percent lines are then ignored until a step with
        // a bar begins.
        barLabel_.clear();
        return;
    case JobLine::Verifying:
        verified_ = true;
        break;
    default:
        break;
    }
    display_.step(s.name, s.name);
    if (s.bar)
        startBar(s.name);
}

void JobFollower::handle(const JobLine& line)
{
    switch (line.kind) {
    case JobLine::Step:
        onStep(line.step);
        break;
    case JobLine::Percent:
        // Dropped when no bar is running, and also once the status page feeds the writer bars,
        // since both would show the same work.
        if (!barLabel_.empty() && !statusBars_) {
            Progress p;
            p.key = "job";
            p.label = barLabel_;
            p.percent = line.number;
            display_.progress(p);
        }
        break;
    case JobLine::Rank:
        // The server may repeat the rank; only a change is shown, so 3, 3, 2 gives two lines.
        if (static_cast<int>(line.number) != rank_) {
            rank_ = static_cast<int>(line.number);
            display_.step("waiting",
                "waiting: " + Format::count(rank_) + (rank_ == 1 ? " job ahead" : " jobs ahead"));
        }
        break;
    case JobLine::Writer:
        writers_[line.writerLine.number] = line.writerLine;
        break;
    case JobLine::Refused: {
        // The index counts from 0 and the user's writers from 1, so index 0 reads "writer 1: "; a
        // negative index names no writer.
        std::string who =
            line.writerIndex >= 0 ? "writer " + std::to_string(line.writerIndex + 1) + ": " : "";
        display_.warning(who + line.text);
        // The refusal is answered on the job's own connection, and only when the matching option
        // was given beforehand. Otherwise the warning is all that happens and the follower goes on
        // reading.
        if (line.code == 901 && answers_.acceptMedium)
            session_.connection().sendLine("setAcceptMedium");
        else if (line.code == 905 && !answers_.acceptKey.empty())
            session_.connection().sendLine(
                "setAcceptKey2 " + ProtocolWords::encode(answers_.acceptKey));
        break;
    }
    case JobLine::Info:
        display_.info(line.text);
        break;
    case JobLine::Reason:
        // Kept for the end: a final error carries the last reason seen and is searched for advice
        // together with it.
        reason_ = line.text;
        display_.detail(line.text);
        break;
    default:
        display_.detail(line.text);
        break;
    }
}

void JobFollower::pollStatus()
{
    // follow() calls this after each handled line and each quiet second, so the limit of one
    // request a second has to be kept here.
    if (!pollBars_ || millisSince(lastPoll_) < 1000)
        return;
    // Set before the fetch, so that a page that fails is not asked again with the very next line.
    lastPoll_ = Clock::now();
    ServerStatus status;
    try {
        status = status_->fetch(2000);
    } catch (const ClientError& e) {
        // A failure before the first good page switches polling off for the rest of the job. After
        // that a failure is passed over, and the bars stand still until a later poll succeeds.
        if (!statusBars_) {
            // No status page: the first writer's bar from the protocol is all there is.
            display_.detail(std::string("no per-writer progress: ") + e.what());
            pollBars_ = false;
        }
        return;
    }
    // The first good page hands over from the "job" bar to the writer bars. From then on startBar
    // and the Percent lines check statusBars_ and draw nothing.
    if (!statusBars_) {
        statusBars_ = true;
        if (!barLabel_.empty())
            display_.endProgress("job");
    }
    std::map<int, std::string> labels;
    for (const WriterLine& w : status.writers) {
        if (!busy(w.state))
            continue;
        Progress p;
        p.key = "writer " + std::to_string(w.number);
        p.label =
            (w.role == "reader" ? "reader " : "writer ") + std::to_string(w.number) + " " + w.state;
        p.percent = w.percent < 0 ? 0 : w.percent;
        labels[w.number] = p.key;
        display_.progress(p);
    }
    // Ends the bars of writers no longer busy: after a poll with writers 1 and 2 and one with 2
    // alone, "writer 1" goes. The new set is kept for the next comparison and tells requestCancel
    // where the job writes.
    for (const auto& bar : statusBarLabels_)
        if (!labels.count(bar.first))
            display_.endProgress(bar.second);
    statusBarLabels_ = labels;
}

void JobFollower::requestCancel()
{
    // Set first, whichever way the cancel then takes: a later Ctrl-C sends no second one, and a
    // final error counts as cancelled rather than failed.
    cancelSent_ = true;
    if (jobNumber_ > 0 && cancelJob) {
        try {
            cancelJob(jobNumber_, jobKey_);
            // Reached only when the callback didn't throw. The flag decides whether follow() words
            // the outcome itself with cancelNote() or leaves that to the server's text.
            cancelByNumber_ = true;
        } catch (const ClientError& e) {
            display_.detail(std::string("cannot cancel by the job's number: ") + e.what());
        }
    }
    if (!cancelByNumber_) {
        // A server without job numbers stops the job when it next looks at its client.
        session_.connection().sendLine("cancel");
        display_.step("cancel", "cancelling: waiting for the server (Ctrl-C again leaves at once)");
        return;
    }
    // Where the job writes now: the bars of several copies name their writers, and the
    // status page names the writer of one.
    for (const auto& bar : statusBarLabels_)
        cancelledWriters_.push_back(bar.first);
    // The bars name no writer when one copy is made, so the status page is asked which writer has
    // this job number. An entry without an integer writer adds nothing.
    if (cancelledWriters_.empty() && status_) {
        try {
            ServerStatus status = status_->fetch(2000);
            auto jobs = status.document.find("jobs");
            if (jobs != status.document.end() && jobs->is_array())
                for (const nlohmann::json& job : *jobs)
                    if (job.is_object() && job.value("number", 0) == jobNumber_ &&
                        job.contains("writer") && job["writer"].is_number_integer())
                        cancelledWriters_.push_back(job["writer"].get<int>());
        } catch (const ClientError&) {
            // The last line then says "the disc being written".
        }
    }
    std::string job = "job " + jobText();
    display_.step("cancel",
        step_ == JobLine::Fixating
            ? "cancelling " + job +
                ": the disc is being fixated and is finished first (Ctrl-C again leaves, the "
                "job goes on)"
            : "cancelling " + job + " (Ctrl-C again leaves, the job goes on)");
}

std::string JobFollower::cancelWriters() const
{
    if (cancelledWriters_.empty())
        return "";
    std::string text = cancelledWriters_.size() == 1 ? "writer " : "writers ";
    // Writers 1, 2 and 3 read "writers 1, 2 and 3"; a single one reads "writer 1".
    for (size_t i = 0; i < cancelledWriters_.size(); i++)
        text += (i == 0                                     ? ""
                        : i + 1 == cancelledWriters_.size() ? " and "
                                                            : ", ") +
            std::to_string(cancelledWriters_[i]);
    return text;
}

std::string JobFollower::cancelNote(bool ok) const
{
    // The last step seen tells how far the job got, so this note is made only when the final line
    // has come.
    const bool fixated = step_ == JobLine::Fixating || step_ == JobLine::Closed;
    if (ok)
        return fixated ? "the disc was being fixated and was finished"
                       : "the job had ended before the cancel reached it";
    std::string writers = cancelWriters();
    bool several = cancelledWriters_.size() > 1;
    // With no writer known this is "the disc being written is lost"; with 1 and 2 it is "the discs
    // in writers 1 and 2 are lost".
    std::string where = writers.empty() ? "the disc being written is lost"
        : several                       ? "the discs in " + writers + " are lost"
                                        : "the disc in " + writers + " is lost";
    if (reserved_)
        return "cancelled while waiting for a medium; nothing was written";
    switch (step_) {
    case JobLine::NoStep:
        return "cancelled while queued";
    case JobLine::WriterReserved:
    case JobLine::MediumDetected:
    case JobLine::Checking:
    case JobLine::MakingImage:
    case JobLine::ImageReady:
        return "cancelled before writing; nothing was written";
    case JobLine::BlankingTOC:
        // In a blank job the medium can be blanked once more, so the note says so; the same step
        // within a burn counts the disc as lost.
        if (blanking_)
            return "cancelled: the medium" + (writers.empty() ? "" : " in " + writers) +
                " is partly blanked; blank it again before use";
        return "cancelled: " + where;
    case JobLine::Writing:
    case JobLine::Formatting:
        return "cancelled: " + where;
    case JobLine::Fixating:
    case JobLine::Closed:
        return "the disc was being fixated and was finished; the job was cancelled after it";
    case JobLine::Verifying:
        return "cancelled while verifying: the disc" + (writers.empty() ? "" : " in " + writers) +
            " is written but not verified";
    }
    return "cancelled";
}

JobOutcome JobFollower::follow()
{
    Clock::time_point lastLine = Clock::now();
    // Every Ctrl-C before this point ended the program, so the count starts at 0 here.
    int handled = 0;
    Connection& connection = session_.connection();
    for (;;) {
        std::string text;
        // Waits a second at most, so that the silence limit and the status page are still looked
        // at while the server is quiet.
        Connection::Result r = connection.readLine(text, 1000);
        if (r == Connection::Interrupted) {
            int now = Interrupt::count();
            // The wait can be interrupted without a new signal to count; nothing is to be done
            // then.
            if (now == handled)
                continue;
            if (!cancelSent_)
                requestCancel();
            // The second Ctrl-C leaves. Two that arrive before the first is handled give now = 2
            // at once: the cancel is still sent, and then the follower leaves in the same pass.
            if (handled > 0 || now >= 2) {
                if (jobNumber_ > 0)
                    throw ClientError(ExitCancelled,
                        "left without waiting: job " + jobText() + " goes on on the server while " +
                            stepName() + " (Pyxclient cancel " + jobText() + " ends it)");
                throw ClientError(
                    ExitCancelled, "cancelled without waiting for the server while " + stepName());
            }
            handled = now;
            continue;
        }
        if (r == Connection::Timeout) {
            // The limit counts from the last line received, not from the start of the step. While
            // writing it is 3720 s, so the message reads "1 h 2 min".
            int limit = silenceSeconds(step_, reserved_);
            if (millisSince(lastLine) > static_cast<long long>(limit) * 1000)
                throw ClientError(ExitJobFailed,
                    "the server sent nothing for " + Format::duration(limit) + " while " +
                        stepName() + "; giving up");
            pollStatus();
            continue;
        }
        // The connection may close right behind a last line. With text present that line is still
        // parsed, as it may be the final one; only when it isn't does the check further down
        // report the loss.
        if (r == Connection::Closed && text.empty())
            throw ClientError(ExitJobFailed, "connection to the server lost while " + stepName());
        lastLine = Clock::now();
        if (text.compare(0, 9, "HINT job ") == 0) {
            std::istringstream words(text.substr(9));
            int number = 0;
            std::string key;
            // "HINT job 7 KEY" sets the number and key that a later cancel needs and is not passed
            // on as a job line. If either is lacking or the number isn't positive, the line is
            // parsed like any other.
            if (words >> number >> key && number > 0) {
                jobNumber_ = number;
                jobKey_ = key;
                display_.detail("job " + jobText());
                if (onNumbered)
                    onNumbered(number, key);
                continue;
            }
        }
        JobLine line = JobLine::parse(text);
        if (line.isFinal()) {
            // Every bar ends before the outcome is returned, so none is left on the terminal when
            // the caller prints the last line.
            for (const auto& bar : statusBarLabels_)
                display_.endProgress(bar.second);
            if (!barLabel_.empty())
                display_.endProgress("job");
            JobOutcome outcome;
            outcome.text = line.text;
            // A server without job numbers says itself what its cancel did.
            if (cancelByNumber_)
                outcome.cancelNote = cancelNote(line.kind == JobLine::Ok);
            // Another client cancelled the job by its number ("Pyxclient cancel N").
            if (!cancelSent_ && line.kind == JobLine::Err && line.text == CancelledByRequest) {
                // "cancelled while queued" becomes "cancelled by another client while queued": the
                // nine letters of "cancelled" are replaced. A note that starts otherwise is put
                // behind a colon.
                std::string note = cancelNote(false);
                outcome.cancelNote = note.compare(0, 9, "cancelled") == 0
                    ? "cancelled by another client" + note.substr(9)
                    : "cancelled by another client: " + note;
            }
            if (line.kind == JobLine::Err) {
                outcome.reason = reason_;
                outcome.advice = adviceFor(line.text + "\n" + reason_, medium_);
            }
            if (line.kind == JobLine::Err)
                outcome.result = cancelSent_ || !outcome.cancelNote.empty() ? JobOutcome::Cancelled
                                                                            : JobOutcome::Failed;
            else
                outcome.result =
                    line.text == "burning offline" ? JobOutcome::Offline : JobOutcome::Done;
            return outcome;
        }
        if (r == Connection::Closed)
            throw ClientError(ExitJobFailed, "connection to the server lost while " + stepName());
        handle(line);
        // Polled here as well as on a timeout: a server that sends several lines a second would
        // otherwise leave the writer bars standing still.
        pollStatus();
    }
}
