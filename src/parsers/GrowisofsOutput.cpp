// The line rules of growisofs's output.
#include "parsers/GrowisofsOutput.h"

#include "parsers/LineScan.h"

#include <climits>

const char* const GrowisofsOutput::Failed = "growisofs failed";

namespace {

int clampToInt(long long n)
{
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : (int)n;
}

// Empties the target first because append adds to what is there. The length goes with the pointer,
// since the view need not be terminated.
void assignLine(String& to, std::string_view line)
{
    to.assign("");
    to.append(line.data(), (int)line.size());
}

// A SCSI error of growisofs 7.1 (":-[ WRITE@LBA=3f0h failed with SK=3h/ASC=0Ch/ACQ=00h]:
// Input/output error") and of older versions (":-[ SENSE KEY=...", ":-[ LBA=...").
bool isSenseLine(std::string_view line)
{
    return LineScan::startsWith(line, ":-[ SENSE KEY=") || LineScan::startsWith(line, ":-[ LBA=") ||
        (LineScan::startsWith(line, ":-[") && LineScan::contains(line, " failed with SK="));
}

} // namespace

GrowisofsOutput::GrowisofsOutput(DiscInfo* disc, const String& blockDevice) : disc_(disc)
{
    device_.assign(blockDevice);
}

GrowisofsOutput::LineKind GrowisofsOutput::fail(std::string_view line)
{
    assignLine(failure_, line);
    return FailLine;
}

// The order of the tests decides: a line that could satisfy several rules gets the first one's
// result, and the number rules see only what is left.
GrowisofsOutput::LineKind GrowisofsOutput::parse(std::string_view line)
{
    bool sad = LineScan::startsWith(line, ":-(");
    // Kept before any rule is tried, so a ":-(" line that matches no failure rule can still
    // explain a non-zero status in exitFailure.
    if (sad)
        assignLine(lastSadLine_, line);
    if (LineScan::startsWith(line, ":-( unable to open64(")) {
        failure_.assign("unable to open ");
        failure_.append(device_);
        return FailLine;
    }
    // The prefix test comes first, so the line has at least three characters when substr(3) is
    // taken.
    if (sad && LineScan::contains(line.substr(3), "aborting..."))
        return fail(line);
    if (isSenseLine(line))
        return fail(line);
    if (LineScan::contains(line, "you most likely want to use -Z option"))
        return fail(line);
    if (LineScan::contains(line, "reloading tray")) {
        trayReloaded_ = true;
        return TrayReloaded;
    }
    if (LineScan::contains(line, "writing lead-out") ||
        LineScan::contains(line, "closing session")) {
        // Stays set for the rest of the object's life, which keeps lineSeconds() at the longer
        // wait.
        fixating_ = true;
        percent_ = 0;
        return Fixating;
    }
    size_t c = line.find(" -C ");
    if (c != std::string_view::npos) {
        int n[LineScan::MaxNumbers];
        if (LineScan::scan(line.substr(c + 4), "%d,%d", n) == 2) {
            // Worked out from blocksTotal, so a repeated " -C" line does not subtract twice. With
            // 2295104 blocks in all and n[1] = 1000000, 1295104 stay free and mbInUse_ is 1953, at
            // 512 blocks of 2048 bytes to a megabyte.
            disc_->blocksFree = clampToInt((long long)disc_->blocksTotal - n[1]);
            mbInUse_ = n[1] / 512;
            base_ = -1;
            return SessionOffset;
        }
    }
    return number(line);
}

GrowisofsOutput::LineKind GrowisofsOutput::number(std::string_view line)
{
    size_t pos = 0;
    long long n;
    if (!LineScan::readLong(line, &pos, &n))
        return OtherLine;
    std::string_view rest = line.substr(pos);
    if (LineScan::startsWith(rest, "/")) {
        size_t after = pos + 1;
        long long total;
        if (LineScan::readLong(line, &after, &total) && total > 0) {
            long long doneKB = n / 1024, totalKB = total / 1024;
            // Below 1 KB in all the kilobyte figures would divide by 0.
            percent_ = totalKB > 0 ? doneKB * 100.0 / totalKB : n * 100.0 / total;
            if (!(percent_ > -PercentLimit && percent_ < PercentLimit))
                percent_ = 0;
            // The total is the new session's size alone (its volume descriptor's), so
            // after an append's " -C" it counts from the free blocks, not from the whole
            // disc.
            disc_->blocksRemaining = clampToInt(disc_->blocksFree - total / 2048);
            return ByteProgress;
        }
        // A slash without a positive total after it changes nothing, and a total of 0 never
        // reaches the division.
        return OtherLine;
    }
    // Must be tested before the plain blank below, which would also match this text and report
    // KBytes.
    if (LineScan::startsWith(rest, " extents written")) {
        percent_ = 100;
        disc_->imageKB = clampToInt(n > LLONG_MAX / 2 ? LLONG_MAX : n * 2);
        // mkisofs counts the extents from the disc's start, the old sessions of a
        // "-C" image included.
        disc_->blocksRemaining = clampToInt(disc_->blocksTotal - n);
        return ExtentsWritten;
    }
    if (LineScan::startsWith(rest, " ")) {
        kbytes_ = n > LLONG_MAX / 2 ? LLONG_MAX : n < LLONG_MIN / 2 ? LLONG_MIN : n * 2;
        return KBytes;
    }
    if (LineScan::startsWith(rest, ".")) {
        // Reads the line again from its start, because readLong stopped at the point and dropped
        // the fraction.
        size_t from = 0;
        double p = 0;
        LineScan::readDecimal(line, &from, &p);
        // The first figure after " -C" becomes the zero point: with 40.0 first, a later 70.0 gives
        // 30 * 100 / 60 = 50. Without an append base_ is 0 and figures pass unchanged; a base of
        // 100 or more skips the division.
        if (base_ < 0)
            base_ = p;
        percent_ = base_ < 100 ? (p - base_) * 100 / (100 - base_) : p;
        // Written as a negation so that NaN, for which both comparisons are false, also becomes 0.
        if (!(percent_ > -PercentLimit && percent_ < PercentLimit))
            percent_ = 0;
        return Percent;
    }
    return OtherLine;
}

String* GrowisofsOutput::exitFailure(int status) const
{
    if (status == 0)
        return nullptr;
    return new String(lastSadLine_.isEmpty() ? String(Failed) : lastSadLine_);
}
