// What is known of one job ("burnSession", "blank", "burnCopy"): its number and key,
// who asked, what it is to do, how far it came and how it ended. The job registry
// keeps one per job and its journal keeps each one in a file of its own.
#pragma once

#include <string>
#include <vector>

enum class JobKind { Burn, Blank, Copy };

// The states a job passes through; the last four end it.
enum class JobState {
    Queued, // in the writer queues
    Reserved, // a writer claimed
    Waiting, // waiting for a medium
    Imaging,
    Writing,
    Fixating,
    Verifying,
    Blanking,
    Copying,
    Done,
    Failed,
    Cancelled,
    Interrupted,
};

// One attempt at writing a copy of a job: which copy, on which writer, how it ended.
struct CopyAttempt {
    int copy = 0; // 1 for the first copy
    int writer = 0; // the writer's index
    std::string result; // "written", "failed" or "cancelled"
    std::string reason; // why it failed; empty when written

    // The result of an attempt whose usage record has status (as UsageRecords gives it).
    static const char* resultOf(bool written, bool cancelled);
};

struct JobRecord {
    // The journal's file format; a file of a later one is left alone.
    static constexpr int Version = 1;

    int number = 0;
    std::string key; // 32 hexadecimal digits
    JobKind kind = JobKind::Burn;
    std::string owner; // the account; empty for a job without one
    int connectionNo = 0; // the connection that asked (this run of the server)
    std::string peer; // the client's address
    std::string project; // the project id; empty for none
    std::vector<std::string> options; // the option commands that set the job's choices
    bool offline = false; // goes on without its client
    JobState state = JobState::Queued;
    std::vector<int> writers; // indexes of the writers that took part
    int copies = 1; // asked for
    int written = 0;
    int failed = 0;
    // The copies on a medium now (from the medium's acceptance to the copy's record),
    // the kind letters of the last one to start ("S", "AD", as the usage records have
    // them) and when it started: what a restart records for copies it cut short.
    int writing = 0;
    std::string copyKind;
    long long copyStarted = 0;
    // The user word of the job's usage records (the account, or the name the client's
    // "system" and "user" words make).
    std::string user;
    long long submitted = 0; // seconds since the epoch
    long long started = 0; // 0 until a writer was claimed
    long long ended = 0; // 0 while it runs
    std::vector<CopyAttempt> attempts; // in the order they ended
    std::string notify; // the address mailed when the job ends; empty: none
    std::string firstError;
    std::string finalLine; // the job's final reply ("OK cdrecord success"), once ended

    bool isEnded() const { return ended != 0; }

    // "burn", "blank", "copy".
    static const char* kindName(JobKind kind);
    // "queued", "reserved", ..., "interrupted".
    static const char* stateName(JobState state);
    // The state or kind a name gives; false for an unknown name.
    static bool stateFromName(const std::string& name, JobState* state);
    static bool kindFromName(const std::string& name, JobKind* kind);
    // True for Done, Failed, Cancelled and Interrupted.
    static bool endsJob(JobState state);

    // The journal text of the record: a version line, then one "name value" line per
    // field (an option per "option" line, an attempt per "attempt" line: copy, writer
    // number, result and reason). Values never hold a newline.
    std::string toText() const;
    // Reads text made by toText. False with why set when the text is cut, malformed,
    // or of a later version (why then starts with "version").
    static bool fromText(const std::string& text, JobRecord* record, std::string* why);
};
