// What growisofs prints while it writes or blanks a DVD: the failures that end a run, the
// progress of the image and of the medium, the start of the lead-out, the session offset
// of an append, and the verdict of its exit status.
//
// Pure, like CdrecordOutput: lines in, fields out, no I/O, nothing thrown, any bytes
// accepted. The DVD write (jobs/DvdWrite.h) feeds it the lines of the real tool or of
// the simulator's growisofs-dummy.
//
// Each line is matched against an ordered list of rules; the first that matches is
// applied. Today's growisofs (7.1) exits with 128 + errno on its failures and prints its
// SCSI errors as ":-[ WRITE@LBA=...h failed with SK=...h/ASC=...h/ACQ=...h]: ...", so
// both that shape and any non-zero exit status fail the run (exitFailure).
#pragma once

#include "foundation/String.h"
#include "parsers/DiscInfo.h"

#include <string_view>

class GrowisofsOutput {
public:
    // The capacity of a single-layer DVD in 2048-byte blocks, taken for every DVD.
    static constexpr int DvdBlocks = 2295104;
    // Seconds a line may take: until the lead-out, and from then on.
    static constexpr int LineSeconds = 120;
    static constexpr int LeadOutLineSeconds = 300;
    static const char* const Failed; // "growisofs failed"
    // percent() stays within this bound either way (garbled figures give 0).
    static constexpr double PercentLimit = 1e9;

    enum LineKind {
        OtherLine = 0,
        FailLine, // the run must stop: failure() says why
        TrayReloaded, // growisofs reloaded the tray itself
        Fixating, // lead-out or session close started
        SessionOffset, // " -C a,b" of an append: blocksFree and mbInUse() set
        // "done/total" of the new session: percent() set, blocksRemaining = blocksFree
        // - total blocks
        ByteProgress,
        // mkisofs finished, at extent n from the disc's start: percent() 100, imageKB
        // and blocksRemaining = blocksTotal - n
        ExtentsWritten,
        KBytes, // a number and a blank: kbytes() set
        Percent // mkisofs's "12.34% done": percent() set
    };

    // disc (not owned, must outlive this object) receives the block counts; its
    // blocksTotal and blocksFree must be set before the first line (an append's " -C"
    // line lowers blocksFree), and its blocksRemaining to blocksFree, so that a run that
    // fails before its first figure counts no block as written. blockDevice names the device in the
    // "unable to open" message.
    GrowisofsOutput(DiscInfo* disc, const String& blockDevice);
    GrowisofsOutput(const GrowisofsOutput&) = delete;
    GrowisofsOutput& operator=(const GrowisofsOutput&) = delete;

    // Applies the first rule that matches line.
    LineKind parse(std::string_view line);

    // The text of the last FailLine; empty before one.
    const String& failure() const { return failure_; }
    // The last line that began ":-(", empty when none did.
    const String& lastSadLine() const { return lastSadLine_; }
    // The message of a run that ended with status: null for 0; otherwise a new String
    // (the caller deletes it) holding lastSadLine() or, when there was none, "growisofs
    // failed".
    String* exitFailure(int status) const;

    double percent() const { return percent_; }
    long long kbytes() const { return kbytes_; }
    // Megabytes of the medium already used before an append (of the last " -C" line).
    int mbInUse() const { return mbInUse_; }
    // The wait for the next line, in seconds.
    int lineSeconds() const { return fixating_ ? LeadOutLineSeconds : LineSeconds; }
    bool fixating() const { return fixating_; }
    bool trayReloaded() const { return trayReloaded_; }

private:
    LineKind fail(std::string_view line);
    LineKind number(std::string_view line);

    DiscInfo* disc_;
    String device_;
    String failure_;
    String lastSadLine_;
    double percent_ = 0;
    long long kbytes_ = 0;
    int mbInUse_ = 0;
    // The mkisofs percentage that counts as 0 after an append began: mkisofs counts the
    // old session in its figures. Negative until the first figure after a " -C" line.
    double base_ = 0;
    bool fixating_ = false;
    bool trayReloaded_ = false;
};
