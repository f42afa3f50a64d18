// What one line of the server means while a command or a job runs: the final replies,
// the steps and progress of a job, the writer status lines, the medium refusals, the
// raw tool output, and everything else as unknown (shown, never fatal).
#pragma once

#include <string>

struct WriterLine {
    int number = 0; // the writer's number as users see it (1 for the first)
    std::string type; // the writer's type name
    std::string role; // "reader" or "writer" as /status.json says; empty from a status line
    std::string state; // "free", "reserved", "blanking", "creating image", "writing", ...
    int percent = -1; // progress of the step, -1 when the line has none
    std::string holder; // user@host of a reservation, when the server shows users
    int reservedSeconds = -1; // reservation time left, -1 when the line has none
};

struct JobLine {
    enum Kind {
        Ok, // final reply "OK" + text
        Err, // final reply "ERR" + text
        Step, // a step of the job: step says which
        Percent, // "percentDone" with number, or a track's "Track 01: 3 of 10" as its percentage
        Rank, // "rank" with number: jobs ahead in the queue
        Writer, // a writer status line (code 199): writerLine
        Refused, // a medium refusal (codes 901 to 905): text
        Info, // an "INFO" line for the user: text
        Reason, // a tool's reason for the failure that follows ("mkisofs: ..."): text
        Detail, // a hint of no interest to the display ("capacity", "KByte", "msinfo"): text
        ToolOutput, // raw output of cdrecord, mkisofs, growisofs or the verify program: text
        Unknown, // a line the client does not know: text
    };
    enum StepKind {
        NoStep,
        WriterReserved,
        MediumDetected, // "CD detected": the wait for a medium is over
        Checking, // "Medium detected. Reading TOC..." and the like
        BlankingTOC,
        MakingImage,
        ImageReady,
        Writing, // "cdrecord started", "growisofs started"
        Formatting, // "dvd-format started"
        Fixating,
        Closed, // "CD was closed"
        Verifying,
    };

    Kind kind = Unknown;
    StepKind step = NoStep;
    std::string text; // the line's text after its keyword (or the whole line when unknown)
    double number = 0; // the number of a Percent or Rank line
    int code = 0; // the code of a numbered line
    int writerIndex = -1; // the "W" prefix of a numbered line (0 for the first writer), -1 without
    WriterLine writerLine;

    bool isFinal() const { return kind == Ok || kind == Err; }

    // Reads one line as the server sends it (without its "\n"). Never throws.
    static JobLine parse(const std::string& line);
    // Reads the text of a writer status line ("1 PYXSIM CD-RW 52x writing 40%");
    // false when it does not have that form.
    static bool parseWriter(const std::string& text, WriterLine& out);
};
