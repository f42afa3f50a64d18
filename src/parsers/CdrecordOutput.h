// What cdrecord's output says, line by line: progress, SCSI errors per command, tray and
// medium state, the estimated duration of writing and fixation, and the conditions on
// which a run must be stopped at once.
//
// Pure: it reads lines given to it and the time given with them, starts nothing and does
// no I/O. The Cdrecord run (tools/Cdrecord.h) feeds it the lines of a real child.
//
// Each line is matched against an ordered table of rules; the first rule that matches is
// applied, the others are not tried. Any bytes are accepted: overlong numbers are held at
// the limits of int, operation codes outside 0x00-0xFF select no command, a sense line
// without a command before it changes no command record, and nothing is thrown.
#pragma once

#include "foundation/String.h"
#include "parsers/DiscInfo.h"

#include <ctime>
#include <string_view>

class Clock;

class CdrecordOutput {
public:
    // The texts of the conditions that end a run.
    static const char* const CantReadFirstWritable; // "can't read first writable address"
    static const char* const MayNotFit; // "may not fit"
    static const char* const RestartWithoutMulti; // "restartWithoutMulti"
    static const char* const HardwareError; // "Hardware error. Try again!"
    static const char* const
        HighSpeedMedium; // "Trying to use high speed medium on low speed writer."

    static constexpr int CommandCount = 256; // SCSI operation codes 0x00-0xFF
    static constexpr int NoCommand = -1;
    static constexpr int TestUnitReady = 0x00;
    static constexpr int MaxSenseText = 44;
    // A multi-session write that leaves this many free blocks or fewer cannot take the
    // lead-in and lead-out of another session: it is written again as a single session.
    static constexpr int MinBlocksForNextSession = 11250;
    // Lead-in and lead-out in blocks: of a first session, of a later one.
    static constexpr int FirstSessionOverhead = 11250;
    static constexpr int LaterSessionOverhead = 6750;
    static constexpr int BlocksPerSecond = 75; // at single speed
    static constexpr int DefaultFixationSeconds = 150;

    enum LineKind { OtherLine = 0, BlocksLine = 1, ProgressLine = 2 };
    enum TrayState { TrayUnknown = -1, TrayClosed = 0, TrayOpen = 1 };

    // What the caller must do after a line.
    struct Verdict {
        enum Action { Go, Fail, StopAndFail };
        Action action;
        const char* message; // one of the five texts above with Fail or StopAndFail
    };

    // The sense record of one SCSI command.
    struct Command {
        int senseKey = -1;
        int senseCode = 0;
        int senseQual = 0;
        String* senseText = nullptr; // made by the command's first "CDB:" line
        int okCount = 0; // times it finished without sense data
    };

    // disc receives the facts of the medium; null drops them (the estimate still uses
    // what the lines said). disc is not owned and must outlive this object. now is the
    // time of creation and the start of the estimate until writing starts.
    CdrecordOutput(DiscInfo* disc, time_t now);
    ~CdrecordOutput();
    CdrecordOutput(const CdrecordOutput&) = delete;
    CdrecordOutput& operator=(const CdrecordOutput&) = delete;

    // Applies the first rule that matches line; clock dates the start of writing (it is
    // read only for that line).
    Verdict parse(std::string_view line, const Clock& clock);

    // Overburning allowed: "may not fit" warnings are ignored. Set before the run.
    void setIgnoreMayNotFit(bool ignore) { ignoreMayNotFit_ = ignore; }

    // The sense text of the first command that failed; with none failed, the text
    // "may not fit" when cdrecord warned so (and overburning is not allowed), else null.
    // Valid until the next line is parsed.
    const String* errorText() const;
    // The sense text of the last command that failed, null when none did.
    const String* lastErrorText() const;
    // Megabytes written (tracks completed plus the current one) and announced in all.
    void getProgress(int* mbWritten, int* mbTotal) const;
    // Test-unit-ready finished without sense data at least once.
    bool unitReady() const { return commands_[TestUnitReady].okCount > 0; }
    // Test-unit-ready's latest sense data: becoming ready (0x04/0x01), no medium (0x3A).
    bool becomingReady() const;
    bool mediumNotPresent() const { return commands_[TestUnitReady].senseCode == 0x3A; }
    bool trayClosed() const { return trayState_ == TrayClosed; }
    bool noMediumTrayOpen() const { return mediumAbsent_ && trayState_ == TrayOpen; }

    // The record of operation code 0x00-0xFF (other codes are taken modulo 256).
    const Command& command(int code) const { return commands_[code & 0xFF]; }
    int firstFailed() const { return firstFailed_; }
    int lastFailed() const { return lastFailed_; }
    int currentCommand() const { return currentCommand_; }
    bool cannotReadToc() const { return cannotReadToc_; }
    bool cannotReadSessionOffset() const { return cannotReadSessionOffset_; }
    bool fixating() const { return fixating_; }
    bool mayNotFit() const { return mayNotFit_; }
    bool mediumAbsent() const { return mediumAbsent_; }
    int trayState() const { return trayState_; }
    int lineKind() const { return lineKind_; }
    int fifo() const { return fifo_; }
    int mbDone() const { return mbDone_; }
    int mbCurrent() const { return mbCurrent_; }
    int mbTotal() const { return mbTotal_; }
    time_t createdAt() const { return createdAt_; }
    time_t writeStart() const { return writeStart_; }
    // Estimated end of writing; never before writeStart() + 9.
    time_t writeEnd() const { return writeEnd_; }
    int fixationEstimate() const { return fixationEstimate_; }
    // The record the facts go to (the caller's, or a scratch one when none was given).
    const DiscInfo& disc() const { return *disc_; }

private:
    friend struct CdrecordRules;

    Command commands_[CommandCount];
    int firstFailed_ = NoCommand;
    int currentCommand_ = NoCommand;
    int lastFailed_ = NoCommand;
    int senseKey_ = 0;
    int senseCode_ = 0;
    int senseQual_ = 0;
    bool cannotReadToc_ = false;
    bool cannotReadSessionOffset_ = false;
    bool fixating_ = false;
    bool mayNotFit_ = false;
    bool mediumAbsent_ = false;
    int trayState_ = TrayUnknown;
    int lineKind_ = OtherLine;
    DiscInfo* disc_;
    bool discGiven_;
    DiscInfo scratch_;
    int fifo_ = 0;
    int mbDone_ = 0;
    int mbCurrent_ = 0;
    int mbTotal_ = 0;
    time_t createdAt_;
    time_t writeStart_;
    time_t writeEnd_;
    bool ignoreMayNotFit_ = false;
    int fixationEstimate_ = DefaultFixationSeconds;
};
