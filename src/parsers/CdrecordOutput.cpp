// The line rules of cdrecord's output.
#include "parsers/CdrecordOutput.h"

#include "foundation/Clock.h"
#include "parsers/LineScan.h"

#include <climits>
#include <cstdint>
#include <cstring>

// Turns cdrecord's output, one line at a time, into fields and a verdict to go on, fail, or stop
// and fail. parse() asks a shared RuleIndex which table rows could match, tries those in table
// order, and lets the first match change the object; later rows never see that line. Handlers
// build on earlier lines: a CDB line names the command that sense lines and "cmd finished" are
// booked to, and the block counts feed the time estimate made when writing starts.
const char* const CdrecordOutput::CantReadFirstWritable = "can't read first writable address";
const char* const CdrecordOutput::MayNotFit = "may not fit";
const char* const CdrecordOutput::RestartWithoutMulti = "restartWithoutMulti";
const char* const CdrecordOutput::HardwareError = "Hardware error. Try again!";
const char* const CdrecordOutput::HighSpeedMedium =
    "Trying to use high speed medium on low speed writer.";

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

// The sum is formed in long long, so it cannot overflow before it is clamped: INT_MAX plus 1 stays
// INT_MAX.
int saturatingAdd(int a, int b)
{
    long long sum = (long long)a + b;
    return sum > INT_MAX ? INT_MAX : sum < INT_MIN ? INT_MIN : (int)sum;
}

// Guards each index into commands_ that comes from the output, since a hex number read from a line
// can have any value.
bool isOperationCode(int code)
{
    return code >= 0 && code < CdrecordOutput::CommandCount;
}

// A static object, so errorText() can hand out a pointer that outlives the CdrecordOutput and is
// not the caller's to delete.
const String* theMayNotFitText()
{
    static const String text(CdrecordOutput::MayNotFit);
    return &text;
}

} // namespace

// The rules, in the order in which they are tried; each handler sees the line and the
// numbers its format read.
struct CdrecordRules {
    typedef CdrecordOutput Out;
    enum Match { Reads, Contains, StartsWith };
    struct Rule {
        Match match;
        const char* text;
        int numbers; // for Reads: how many the format must yield at least
        Verdict (*apply)(
            Out& out, std::string_view line, const int* n, int count, const Clock& clock);
    };
    static const Rule table[];

    // The number printed as "Blocks current" is kept as blocksFree; startWriting later subtracts
    // blocksRemaining from it to get the size of the session.
    static Verdict blocks(Out& out, std::string_view, const int* n, int, const Clock&)
    {
        out.disc_->blocksTotal = n[0];
        out.disc_->blocksFree = n[1];
        out.disc_->blocksRemaining = n[2];
        out.lineKind_ = Out::BlocksLine;
        return Go;
    }
    static Verdict noFirstWritable(Out&, std::string_view, const int*, int, const Clock&)
    {
        return fail(Out::CantReadFirstWritable);
    }
    static Verdict noSessionOffset(Out& out, std::string_view, const int*, int, const Clock&)
    {
        out.cannotReadSessionOffset_ = true;
        return Go;
    }
    static Verdict noToc(Out& out, std::string_view, const int*, int, const Clock&)
    {
        out.cannotReadToc_ = true;
        return Go;
    }
    // Starts a fresh record for this operation code. Zeroing the sense values lets cmdFinished
    // tell whether this run of the command failed, whatever an earlier run did. A code outside the
    // table selects NoCommand, so that following sense lines are not booked to the previous
    // command.
    static Verdict cdb(Out& out, std::string_view, const int* n, int, const Clock&)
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
    // Counts a success only when no sense code line has stored a non-zero value since the CDB
    // line. A "Sense Key" line alone does not prevent the count, because its value reaches the
    // command only with the sense code.
    static Verdict cmdFinished(Out& out, std::string_view, const int*, int, const Clock&)
    {
        if (isOperationCode(out.currentCommand_)) {
            Out::Command& c = out.commands_[out.currentCommand_];
            if (c.senseKey == 0 && c.senseCode == 0 && c.senseQual == 0)
                c.okCount = saturatingAdd(c.okCount, 1);
        }
        return Go;
    }
    static Verdict secsize(Out& out, std::string_view, const int* n, int, const Clock&)
    {
        out.disc_->sectorSize = n[0];
        return Go;
    }
    static Verdict fixating(Out& out, std::string_view, const int*, int, const Clock&)
    {
        out.fixating_ = true;
        return Go;
    }
    static Verdict erasable(Out& out, std::string_view, const int*, int, const Clock&)
    {
        out.disc_->erasable = 1;
        return Go;
    }
    static Verdict notErasable(Out& out, std::string_view, const int*, int, const Clock&)
    {
        out.disc_->erasable = 0;
        return Go;
    }
    // Acts on what earlier lines left behind, at the last point before writing. The fit problem is
    // tested first and so wins over the restart. The second test needs a disc from the caller, a
    // multi session, and too few remaining blocks for another session.
    static Verdict lastChance(Out& out, std::string_view, const int*, int, const Clock&)
    {
        if (out.mayNotFit_)
            return stopAndFail(Out::MayNotFit);
        if (out.discGiven_ && out.disc_->singleSession == 0 &&
            out.disc_->blocksRemaining < Out::MinBlocksForNextSession)
            return stopAndFail(Out::RestartWithoutMulti);
        return Go;
    }
    static Verdict manufIndex(Out& out, std::string_view, const int* n, int, const Clock&)
    {
        out.disc_->manufIndex = n[0];
        return Go;
    }
    // Only remembers the warning; lastChance turns it into a verdict. With ignoreMayNotFit_ set no
    // trace is kept, so errorText() does not report it either.
    static Verdict mayNotFit(Out& out, std::string_view, const int*, int, const Clock&)
    {
        if (!out.ignoreMayNotFit_)
            out.mayNotFit_ = true;
        return Go;
    }
    // Sets the tray state only while it is unknown, so it never overrides an earlier finding; a
    // zero byte is taken as no information.
    static Verdict modeSense(Out& out, std::string_view, const int* n, int, const Clock&)
    {
        // Byte 2 of the mode parameter header: its lowest bit is set while the door is open.
        if (out.trayState_ == Out::TrayUnknown && n[2] > 0)
            out.trayState_ = n[2] & 1;
        return Go;
    }
    static Verdict reloadDisk(Out&, std::string_view, const int*, int, const Clock&)
    {
        return fail(Out::HardwareError);
    }
    // Books the failure to the command of the last CDB line. The key comes from senseKey_, so the
    // "Sense Key" line has to precede this one.
    static Verdict senseCode(Out& out, std::string_view line, const int* n, int, const Clock&)
    {
        // A sense line without a command before it says nothing about any command.
        int code = out.currentCommand_;
        if (!isOperationCode(code))
            return Go;
        // The first failure is kept for good as the likely root of later ones, while lastFailed_
        // moves with every sense line.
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
            // Cuts the text at MaxSenseText characters. For "(abc)" with the opening bracket at
            // 10, close is 14 and the length is 14 - 10 - 1 = 3.
            size_t end =
                close < open + 1 + Out::MaxSenseText ? close : open + 1 + Out::MaxSenseText;
            delete c.senseText;
            c.senseText = new String(line.data() + open + 1, (int)(end - open - 1));
        }
        // In SCSI, sense code 0x3A means that no medium is present; qualifier 1 adds that the tray
        // is closed and 2 that it is open. Other qualifiers leave the tray state as it was.
        if (code == Out::TestUnitReady && n[0] == 0x3A) {
            out.mediumAbsent_ = true;
            if (n[1] == 1)
                out.trayState_ = Out::TrayClosed;
            else if (n[1] == 2)
                out.trayState_ = Out::TrayOpen;
        }
        return Go;
    }
    static Verdict senseKey(Out& out, std::string_view, const int* n, int, const Clock&)
    {
        out.senseKey_ = n[0];
        return Go;
    }
    // Estimates the end of writing and the length of fixation from the block counts, so the
    // "Blocks total" line must have been applied before.
    static Verdict startWriting(
        Out& out, std::string_view line, const int* n, int, const Clock& clock)
    {
        time_t now = clock.now();
        DiscInfo& disc = *out.disc_;
        // The speed divides below, so zero or a negative number becomes 1.
        disc.writeSpeed = n[0] > 0 ? n[0] : 1;
        // A line with neither phrase leaves singleSession as it was.
        if (LineScan::contains(line, "multi session"))
            disc.singleSession = 0;
        else if (LineScan::contains(line, "single session"))
            disc.singleSession = 1;
        // Lead-in and lead-out of a first session on an empty medium, else of a later one.
        long long overhead = disc.blocksFree == disc.blocksTotal ? Out::FirstSessionOverhead
                                                                 : Out::LaterSessionOverhead;
        long long blocks = (long long)disc.blocksFree - disc.blocksRemaining;
        if (blocks < 0)
            blocks = 0; // nonsense counts must not put the end before the start
        long long speed = disc.writeSpeed;
        out.writeStart_ = now;
        // If blocks and overhead take 600 seconds at single speed, speed 4 gives 150 + 9, so the
        // end is 159 seconds after now.
        out.writeEnd_ = now + (time_t)(((blocks + overhead) / Out::BlocksPerSecond) / speed + 9);
        // Takes a share of the overhead time, larger for an erasable disc. With 150 seconds at
        // speed 4 the integer division gives 37; then 37 * 35 * 4 / 100 is 51 seconds, or 81 with
        // 55.
        long long fixation =
            ((overhead / Out::BlocksPerSecond) / speed) * (disc.erasable ? 55 : 35) * 4 / 100;
        out.fixationEstimate_ = (int)fixation;
        return Go;
    }
    // Adds up the sizes of audio and data tracks alike: tracks of 300 and 112 MB make a total of
    // 412.
    static Verdict track(Out& out, std::string_view, const int* n, int, const Clock&)
    {
        out.mbTotal_ = saturatingAdd(out.mbTotal_, n[1]);
        return Go;
    }
    // Moves a track's size to mbDone_ when its written and total numbers meet, and holds it in
    // mbCurrent_ until then. After "300 of 300", a line with "50 of 112" leaves 300 and 50, which
    // getProgress() reports as 350.
    static Verdict progress(Out& out, std::string_view, const int* n, int count, const Clock&)
    {
        out.lineKind_ = Out::ProgressLine;
        if (n[1] == n[2]) {
            out.mbDone_ = saturatingAdd(out.mbDone_, n[1]);
            out.mbCurrent_ = 0;
        } else {
            out.mbCurrent_ = n[1];
        }
        // The fifo fill is optional in the match; without it the last known value stays.
        if (count >= 4)
            out.fifo_ = n[3];
        return Go;
    }
    static Verdict highSpeedMedium(Out&, std::string_view, const int*, int, const Clock&)
    {
        return fail(Out::HighSpeedMedium);
    }
};

// A row's position is both its priority and its bit number in RuleIndex. Rows with the same
// beginning are told apart by the numbers they need: a progress line yields only the track number
// for the "audio" and "data" rows, which need 2, and so reaches the progress row.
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

// Without a disc the handlers write to scratch_, so they need no null test; discGiven_ remembers
// the difference for lastChance.
CdrecordOutput::CdrecordOutput(DiscInfo* disc, time_t now)
    : disc_(disc ? disc : &scratch_), discGiven_(disc != nullptr), createdAt_(now),
      writeStart_(now), writeEnd_(now)
{
}

// The sense texts belong to this object; cdb and senseCode allocate them, and a command that was
// never seen has null.
CdrecordOutput::~CdrecordOutput()
{
    for (Command& c : commands_)
        delete c.senseText;
}

namespace {

// Which rows of the table can match a line, so that only those are tried: the rows
// whose text the line contains, found in one pass over the line (a substring search per
// row costs more than all the other rules on the progress lines that make up most of a
// write log), and the rows whose line must start with the line's first byte.
class RuleIndex {
public:
    RuleIndex()
    {
        static_assert(
            sizeof CdrecordRules::table / sizeof CdrecordRules::table[0] <= 32, "one bit a row");
        for (int c = 0; c < 256; c++)
            rowsStartingWith_[c] = rowsForFirst_[c] = 0;
        int row = 0;
        for (const CdrecordRules::Rule& rule : CdrecordRules::table) {
            length_[row] = strlen(rule.text);
            if (rule.match == CdrecordRules::Reads)
                formats_[row] = LineScan::Format(rule.text);
            // The cast keeps bytes above 127 from becoming negative indexes.
            unsigned char first = (unsigned char)rule.text[0];
            // For instance, the four "Cannot read" texts are rows 1 to 4, so the entry for 'C' is
            // 0x1E.
            if (rule.match == CdrecordRules::Contains)
                rowsStartingWith_[first] |= 1u << row;
            else if (rule.match == CdrecordRules::Reads && (first == '%' || first == ' '))
                anyStart_ |= 1u << row; // skips blanks: any first byte may do
            else
                rowsForFirst_[first] |= 1u << row;
            row++;
        }
        // The first letters, each repeated over a vector, for a 16-byte-wide look for any.
        for (int c = 0; c < 256; c++) {
            if (rowsStartingWith_[c] == 0)
                continue;
            if (firstCount_ == MaxLetters) {
                // A negative count also switches off the block loop in rowsFoundIn, whose byte
                // loop then covers the whole line.
                firstCount_ = -1; // too many to look for at once: every byte is looked at
                break;
            }
            for (int j = 0; j < 16; j++)
                first_[firstCount_][j] = (char)c;
            firstCount_++;
        }
    }

    const LineScan::Format& format(int row) const { return formats_[row]; }

    // The rows that may match line, one bit a row in table order.
    uint32_t candidates(std::string_view line) const
    {
        return rowsFoundIn(line) | anyStart_ |
            (line.empty() ? 0 : rowsForFirst_[(unsigned char)line[0]]);
    }

private:
    // Goes through whole 16-byte blocks first and the rest byte by byte: a line of 40 bytes has
    // two blocks, then bytes 32 to 39.
    uint32_t rowsFoundIn(std::string_view line) const
    {
        uint32_t found = 0;
        const char* bytes = line.data();
        size_t size = line.size();
        size_t i = 0;
        // Most lines hold none of the first letters in most of their 16-byte blocks.
        for (; firstCount_ > 0 && i + 16 <= size; i += 16) {
            Bytes16 block;
            // Copied because the line may start at any address, aligned or not.
            memcpy(&block, bytes + i, 16);
            Bytes16 any = block == first_[0];
            for (int k = 1; k < firstCount_; k++)
                any |= block == first_[k];
            uint64_t halves[2];
            memcpy(halves, &any, 16);
            // A byte of 0xFF marks a first letter; look only there.
            for (int h = 0; h < 2; h++) {
                for (uint64_t bits = halves[h]; bits != 0;) {
                    // On a little-endian machine the lowest set bit belongs to the earliest byte.
                    // With bits 24 to 31 set, at is 3, which in the second half means position i +
                    // 11.
                    int at = __builtin_ctzll(bits) / 8;
                    // Clears all eight bits of the byte just handled, or the loop would visit it
                    // again.
                    bits &= ~(0xFFull << (at * 8));
                    found |= rowsAt(bytes, size, i + h * 8 + at, found);
                }
            }
        }
        for (; i < size; i++)
            found |= rowsAt(bytes, size, i, found);
        return found;
    }

    typedef char Bytes16 __attribute__((vector_size(16)));
    static constexpr int MaxLetters = 16;

    // The rows (not yet found) whose text starts at bytes[i].
    uint32_t rowsAt(const char* bytes, size_t size, size_t i, uint32_t found) const
    {
        uint32_t hits = 0;
        // Rows already found are left out, so a repeated text costs no further comparison.
        uint32_t candidates = rowsStartingWith_[(unsigned char)bytes[i]] & ~found;
        while (candidates) {
            int row = __builtin_ctz(candidates);
            candidates &= candidates - 1;
            size_t n = length_[row];
            // The length test comes first to keep memcmp inside the line. The comparison reads the
            // line and not the block, so a text may run across a block border.
            if (n <= size - i && memcmp(bytes + i, CdrecordRules::table[row].text, n) == 0)
                hits |= 1u << row;
        }
        return hits;
    }

    // Filled for Reads rows only.
    LineScan::Format formats_[32];
    uint32_t rowsStartingWith_[256]; // rows that contain a text starting with the byte
    uint32_t rowsForFirst_[256]; // rows that read or start with the byte
    uint32_t anyStart_ = 0;
    size_t length_[32];
    Bytes16 first_[MaxLetters];
    int firstCount_ = 0;
};

} // namespace

// Tries the candidates from the lowest bit up, which is table order. A "Sense Key" line has rows
// 16, 17 and 18 as candidates: 16 lacks its two numbers, 17 applies, and 18 is not tried.
CdrecordOutput::Verdict CdrecordOutput::parse(std::string_view line, const Clock& clock)
{
    // Built on the first call and then only read, so all objects can share it.
    static const RuleIndex index;
    lineKind_ = OtherLine;
    // Left unset for Contains and StartsWith rows, whose handlers must therefore not read the
    // numbers.
    int n[LineScan::MaxNumbers];
    // The candidates in table order; a Contains row among them has matched already.
    for (uint32_t rows = index.candidates(line); rows != 0; rows &= rows - 1) {
        int row = __builtin_ctz(rows);
        const CdrecordRules::Rule& rule = CdrecordRules::table[row];
        int count = 0;
        if (rule.match == CdrecordRules::Reads &&
            (count = index.format(row).scan(line, n)) < rule.numbers)
            continue;
        if (rule.match == CdrecordRules::StartsWith && !LineScan::startsWith(line, rule.text))
            continue;
        return rule.apply(*this, line, n, count, clock);
    }
    return Go;
}

// A failed command takes precedence over the fit warning; null means neither occurred. The text
// may be empty when the sense line had no brackets. A later parse() can replace the String, so the
// pointer should not be kept across calls.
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

// Code 0x04 with qualifier 0x01 is SCSI's report that the unit is becoming ready. Each new
// TestUnitReady command zeroes both values first, so the answer reflects the latest one.
bool CdrecordOutput::becomingReady() const
{
    const Command& c = commands_[TestUnitReady];
    return c.senseCode == 0x04 && c.senseQual == 0x01;
}
