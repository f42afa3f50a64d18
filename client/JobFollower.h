// Follows a job that the server runs for a command ("burnSession", "blank", "burnCopy")
// from the command line to its final reply: the steps in plain words, a bar for each
// step with progress, the answers the user chose in advance for a waiting job, Ctrl-C
// as "cancel", and a time-out for every wait that the server's own waits explain.
#pragma once

#include "protocol/JobLine.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

class Display;
class ProtocolSession;
class StatusReader;

struct JobAnswers {
    // Answer a medium of another type than the one asked for with "setAcceptMedium".
    bool acceptMedium = false;
    // Answer a medium that carries another key with "setAcceptKey2" and this key.
    std::string acceptKey;
};

struct JobOutcome {
    enum Result { Done, Offline, Failed, Cancelled };
    Result result = Failed;
    std::string text; // the server's text of the final reply
    // After a Ctrl-C: what became of the job, as the last line says it ("cancelled: the
    // disc in writer 2 is lost", "the disc was being fixated and was finished"); empty
    // when no cancel was asked for.
    std::string cancelNote;
    std::string reason; // the tool's reason the server sent before a failure, or empty
    std::string advice; // the option that may help after a failure ("burn with --no-joliet")
    int exitStatus() const;
    // The last line of a failure: the server's text, its reason and the advice
    // ("can't make CD-image: mkisofs: ...; burn with --no-joliet").
    std::string failureText() const;
};

class JobFollower {
public:
    // With a status reader the reservation names its writer, and with copies > 1 each
    // writer's bar comes from the server's status page (the protocol carries only the
    // first writer's progress). medium names what the reservation asks for ("CD-R" when
    // empty).
    JobFollower(ProtocolSession& session, Display& display, const JobAnswers& answers, int copies,
        const std::string& medium, const StatusReader* status);

    // Reads to the job's final reply (the command line was sent already). A lost
    // connection or a silence longer than the step allows throws ClientError(ExitJobFailed)
    // naming the step; a second Ctrl-C throws ClientError(ExitCancelled) at once.
    JobOutcome follow();

    // The job blanks a rewritable medium: the server's writing step ("cdrecord
    // started") reads "blanking", and the reservation asks for the medium to blank.
    void setBlanking() { blanking_ = true; }

    // Whether the job verified what it wrote (its first writer sent "verifying").
    bool verified() const { return verified_; }
    // The job's number and key from its line "HINT job N KEY" (0 and empty before).
    int jobNumber() const { return jobNumber_; }
    const std::string& jobKey() const { return jobKey_; }
    // Several servers are given: the job is named "server#N" in what is shown.
    void setServerName(const std::string& server) { jobPrefix_ = server + "#"; }
    // "7", or "HOST:PORT#7" after setServerName.
    std::string jobText() const { return jobPrefix_ + std::to_string(jobNumber_); }

    // The job followed is known already ("followJob N"): Ctrl-C cancels it by number.
    void setJob(int number, const std::string& key)
    {
        jobNumber_ = number;
        jobKey_ = key;
    }
    // Called with them as the line comes.
    std::function<void(int, const std::string&)> onNumbered;
    // Sends "cancelJob NUMBER KEY" on another connection (the reply comes once the job
    // has ended, on this connection too); throws ClientError when it cannot. Ctrl-C
    // uses it once the job has a number, else it sends "cancel" on this connection.
    std::function<void(int, const std::string&)> cancelJob;

    // The time-out of each step, in seconds: the longest the server stays silent in it.
    static int silenceSeconds(JobLine::StepKind step, bool reserved);

private:
    void handle(const JobLine& line);
    void onStep(JobLine::StepKind step);
    void onWriter(const WriterLine& writer);
    void startBar(const std::string& label);
    void pollStatus();
    void reservedMessage();
    std::string stepName() const;
    // The first Ctrl-C: cancels the job, by its number when it has one.
    void requestCancel();
    // What the last line says of a job that ended after a cancel (ok: it ended done).
    std::string cancelNote(bool ok) const;
    // "writer 2", "writers 2 and 3": where the job was writing when it was cancelled.
    std::string cancelWriters() const;

    ProtocolSession& session_;
    Display& display_;
    JobAnswers answers_;
    int copies_;
    std::string medium_;
    const StatusReader* status_;

    JobLine::StepKind step_ = JobLine::NoStep;
    bool reserved_ = false; // waiting for a medium
    int rank_ = -1;
    bool verified_ = false;
    int jobNumber_ = 0;
    std::string jobKey_;
    std::string jobPrefix_;
    bool cancelSent_ = false;
    bool cancelByNumber_ = false; // cancelJob went on the other connection
    std::vector<int> cancelledWriters_; // the job's writers when it was cancelled
    bool blanking_ = false;
    std::string reason_; // the last "mkisofs: ..." hint
    std::string barLabel_; // the protocol's bar, empty when none
    std::map<int, WriterLine> writers_; // from the status lines while queued
    bool pollBars_; // the status page is asked for the bars
    bool statusBars_ = false; // the status page gives the bars
    std::map<int, std::string> statusBarLabels_;
    std::chrono::steady_clock::time_point lastPoll_;
};
