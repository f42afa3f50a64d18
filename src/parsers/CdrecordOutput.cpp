// The line rules of cdrecord's output.
#include "parsers/CdrecordOutput.h"

#include "parsers/LineScan.h"

#include <climits>
#include <cstring>

const char* const CdrecordOutput::CantReadFirstWritable = "can't read first writable address";
const char* const CdrecordOutput::MayNotFit = "may not fit";
const char* const CdrecordOutput::RestartWithoutMulti = "restartWithoutMulti";
const char* const CdrecordOutput::HardwareError = "Hardware error. Try again!";
const char* const CdrecordOutput::HighSpeedMedium = "Trying to use high speed medium on low speed writer.";

namespace {

typedef CdrecordOutput::Verdict Verdict;

const Verdict Go = {Verdict::Go, nullptr};

Verdict fail(const char* message)
{
    return {Verdict::Fail, message};
}

Verdict stopAndFail(const char* message)
{
    return {Verdict::StopAndFail, message};
}

int saturatingAdd(int a, int b)
{
    long long sum = (long long)a + b;
    return sum > INT_MAX ? INT_MAX : sum < INT_MIN ? INT_MIN : (int)sum;
}

bool isOperationCode(int code)
{
    return code >= 0 && code < CdrecordOutput::CommandCount;
}

const String* theMayNotFitText()
{
    static const String text(CdrecordOutput::MayNotFit);
    return &text;
}

}  // namespace

// The rules, in the order in which they are tried; each handler sees the line and the
// numbers its format read.
struct CdrecordRules {
    typedef CdrecordOutput Out;
    enum Match { Reads, Contains, StartsWith };
    struct Rule {
        Match match;
        const char* text;
        int numbers;  // for Reads: how many the format must yield at least
        Verdict (*apply)(Out& out, std::string_view line, const int* n, int count, time_t now);
    };
    static const Rule table[];

    static Verdict blocks(Out& out, std::string_view, const int* n, int, time_t)
    {
        out.disc_->blocksTotal = n[0];
        out.disc_->blocksFree = n[1];
        out.disc_->blocksRemaining = n[2];
        out.lineKind_ = Out::BlocksLine;
        return Go;
    }
    static Verdict noFirstWritable(Out&, std::string_view, const int*, int, time_t)
    {
        return fail(Out::CantReadFirstWritable);
    }
    static Verdict noSessionOffset(Out& out, std::string_view, const int*, int, time_t)
    {
        out.cannotReadSessionOffset_ = true;
        return Go;
    }
    static Verdict noToc(Out& out, std::string_view, const int*, int, time_t)
    {
        out.cannotReadToc_ = true;
        return Go;
    }
    static Verdict cdb(Out& out, std::string_view, const int* n, int, time_t)
    {
        if (!isOperationCode(n[0])) {
            out.currentCommand_ = Out::NoCommand;
            return Go;
        }
        out.currentCommand_ = n[0];
        Out::Command& c = out.commands_[n[0]];
        c.senseKey = c.senseCode = c.senseQual = 0;
        if (c.senseText)
            c.senseText->assign("");
        else
            c.senseText = new String("");
        return Go;
    }
    static Verdict cmdFinished(Out& out, std::string_view, const int*, int, time_t)
    {
        if (isOperationCode(out.currentCommand_)) {
            Out::Command& c = out.commands_[out.currentCommand_];
            if (c.senseKey == 0 && c.senseCode == 0 && c.senseQual == 0)
                c.okCount = saturatingAdd(c.okCount, 1);
        }
        return Go;
    }
    static Verdict secsize(Out& out, std::string_view, const int* n, int, time_t)
    {
        out.disc_->sectorSize = n[0];
        return Go;
    }
    static Verdict fixating(Out& out, std::string_view, const int*, int, time_t)
    {
        out.fixating_ = true;
        return Go;
    }
    static Verdict erasable(Out& out, std::string_view, const int*, int, time_t)
    {
        out.disc_->erasable = 1;
        return Go;
    }
    static Verdict notErasable(Out& out, std::string_view, const int*, int, time_t)
    {
        out.disc_->erasable = 0;
        return Go;
    }
    static Verdict lastChance(Out& out, std::string_view, const int*, int, time_t)
    {
        if (out.mayNotFit_)
            return stopAndFail(Out::MayNotFit);
        if (out.discGiven_ && out.disc_->singleSession == 0 &&
            out.disc_->blocksRemaining < Out::MinBlocksForNextSession)
            return stopAndFail(Out::RestartWithoutMulti);
        return Go;
    }
    static Verdict manufIndex(Out& out, std::string_view, const int* n, int, time_t)
    {
        out.disc_->manufIndex = n[0];
        return Go;
    }
    static Verdict mayNotFit(Out& out, std::string_view, const int*, int, time_t)
    {
        if (!out.ignoreMayNotFit_)
            out.mayNotFit_ = true;
        return Go;
    }
    static Verdict modeSense(Out& out, std::string_view, const int* n, int, time_t)
    {
        // Byte 2 of the mode parameter header: its lowest bit is set while the door is open.
        if (out.trayState_ == Out::TrayUnknown && n[2] > 0)
            out.trayState_ = n[2] & 1;
        return Go;
    }
    static Verdict reloadDisk(Out&, std::string_view, const int*, int, time_t)
    {
        return fail(Out::HardwareError);
    }
    static Verdict senseCode(Out& out, std::string_view line, const int* n, int, time_t)
    {
        // A sense line without a command before it says nothing about any command.
        int code = out.currentCommand_;
        if (!isOperationCode(code))
            return Go;
        if (out.firstFailed_ == Out::NoCommand)
            out.firstFailed_ = code;
        out.lastFailed_ = code;
        Out::Command& c = out.commands_[code];
        c.senseKey = out.senseKey_;
        c.senseCode = out.senseCode_ = n[0];
        c.senseQual = out.senseQual_ = n[1];
        size_t open = line.find('(');
        size_t close = line.find(')');
        if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
            size_t end = close < open + 1 + Out::MaxSenseText ? close : open + 1 + Out::MaxSenseText;
            delete c.senseText;
            c.senseText = new String(line.data() + open + 1, (int)(end - open - 1));
        }
        if (code == Out::TestUnitReady && n[0] == 0x3A) {
            out.mediumAbsent_ = true;
            if (n[1] == 1)
                out.trayState_ = Out::TrayClosed;
            else if (n[1] == 2)
                out.trayState_ = Out::TrayOpen;
        }
        return Go;
    }
    static Verdict senseKey(Out& out, std::string_view, const int* n, int, time_t)
    {
        out.senseKey_ = n[0];
        return Go;
    }
    static Verdict startWriting(Out& out, std::string_view line, const int* n, int, time_t now)
    {
        DiscInfo& disc = *out.disc_;
        disc.writeSpeed = n[0] > 0 ? n[0] : 1;
        if (LineScan::contains(line, "multi session"))
            disc.singleSession = 0;
        else if (LineScan::contains(line, "single session"))
            disc.singleSession = 1;
        // Lead-in and lead-out of a first session on an empty medium, else of a later one.
        long long overhead = disc.blocksFree == disc.blocksTotal ? Out::FirstSessionOverhead : Out::LaterSessionOverhead;
        long long blocks = (long long)disc.blocksFree - disc.blocksRemaining;
        if (blocks < 0)
            blocks = 0;  // nonsense counts must not put the end before the start
        long long speed = disc.writeSpeed;
        out.writeStart_ = now;
        out.writeEnd_ = now + (time_t)(((blocks + overhead) / Out::BlocksPerSecond) / speed + 9);
        long long fixation = ((overhead / Out::BlocksPerSecond) / speed) * (disc.erasable ? 55 : 35) * 4 / 100;
        out.fixationEstimate_ = (int)fixation;
        return Go;
    }
    static Verdict track(Out& out, std::string_view, const int* n, int, time_t)
    {
        out.mbTotal_ = saturatingAdd(out.mbTotal_, n[1]);
        return Go;
    }
    static Verdict progress(Out& out, std::string_view, const int* n, int count, time_t)
    {
        out.lineKind_ = Out::ProgressLine;
        if (n[1] == n[2]) {
            out.mbDone_ = saturatingAdd(out.mbDone_, n[1]);
            out.mbCurrent_ = 0;
        } else {
            out.mbCurrent_ = n[1];
        }
        if (count >= 4)
            out.fifo_ = n[3];
        return Go;
    }
    static Verdict highSpeedMedium(Out&, std::string_view, const int*, int, time_t)
    {
        return fail(Out::HighSpeedMedium);
    }
};

const CdrecordRules::Rule CdrecordRules::table[] = {
    {Reads, "Blocks total: %d Blocks current: %d Blocks remaining: %d", 3, blocks},
    {Contains, "Cannot read first writable address", 0, noFirstWritable},
    {Contains, "Cannot read session offset", 0, noSessionOffset},
    {Contains, "Cannot read TOC header", 0, noToc},
    {Contains, "Cannot read TOC/PMA", 0, noToc},
    {Reads, "CDB: %x", 1, cdb},
    {StartsWith, "cmd finished", 0, cmdFinished},
    {Reads, "Current Secsize: %d", 1, secsize},
    {StartsWith, "Fixating...", 0, fixating},
    {Contains, "Is erasable", 0, erasable},
    {Contains, "Is not erasable", 0, notErasable},
    {Contains, "Last chance to quit", 0, lastChance},
    {Reads, "Manuf. index: %d", 1, manufIndex},
    {Contains, "may not fit on current disk", 0, mayNotFit},
    {Reads, "Mode Sense Data %x %x %x", 3, modeSense},
    {Contains, "Re-load disk and hit <CR>", 0, reloadDisk},
    {Reads, "Sense Code: %x Qual %x", 2, senseCode},
    {Reads, "Sense Key: %x", 1, senseKey},
    {Reads, "Starting to write CD/DVD at speed %d", 1, startWriting},
    {Reads, "Track %d: audio %d", 2, track},
    {Reads, "Track %d: data %d", 2, track},
    {Reads, "Track %d: %d of %d MB written (fifo %d", 3, progress},
    {Contains, "Trying to use high speed medium on low speed writer.", 0, highSpeedMedium},
};

CdrecordOutput::CdrecordOutput(DiscInfo* disc, time_t now)
    : disc_(disc ? disc : &scratch_), discGiven_(disc != nullptr), createdAt_(now), writeStart_(now), writeEnd_(now)
{
}

CdrecordOutput::~CdrecordOutput()
{
    for (Command& c : commands_)
        delete c.senseText;
}

CdrecordOutput::Verdict CdrecordOutput::parse(std::string_view line, time_t now)
{
    lineKind_ = OtherLine;
    int n[LineScan::MaxNumbers];
    for (const CdrecordRules::Rule& rule : CdrecordRules::table) {
        int count = 0;
        bool match;
        switch (rule.match) {
            case CdrecordRules::Reads:
                // Every format starts with a fixed letter: most lines fail at the first byte.
                match = !line.empty() && line[0] == rule.text[0] && (count = LineScan::scan(line, rule.text, n)) >= rule.numbers;
                break;
            case CdrecordRules::StartsWith:
                match = LineScan::startsWith(line, rule.text);
                break;
            default:
                match = LineScan::contains(line, rule.text);
                break;
        }
        if (match)
            return rule.apply(*this, line, n, count, now);
    }
    return Go;
}

const String* CdrecordOutput::errorText() const
{
    if (firstFailed_ == NoCommand)
        return mayNotFit_ ? theMayNotFitText() : nullptr;
    return commands_[firstFailed_].senseText;
}

const String* CdrecordOutput::lastErrorText() const
{
    return lastFailed_ == NoCommand ? nullptr : commands_[lastFailed_].senseText;
}

void CdrecordOutput::getProgress(int* mbWritten, int* mbTotal) const
{
    *mbWritten = saturatingAdd(mbDone_, mbCurrent_);
    *mbTotal = mbTotal_;
}

bool CdrecordOutput::becomingReady() const
{
    const Command& c = commands_[TestUnitReady];
    return c.senseCode == 0x04 && c.senseQual == 0x01;
}
