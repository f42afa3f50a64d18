// Fuzz target: cdrecord's line rules over any lines, with and without a medium record.
// The parser must stop a run only with one of its five texts, keep its indexes in range
// and never put the estimated end of writing before its start.
#include "FuzzCheck.h"
#include "ToolLines.h"
#include "foundation/Clock.h"
#include "parsers/CdrecordOutput.h"

#include <cstring>

namespace {

bool isStopText(const char* text)
{
    for (const char* known : {CdrecordOutput::CantReadFirstWritable, CdrecordOutput::MayNotFit,
             CdrecordOutput::RestartWithoutMulti, CdrecordOutput::HardwareError,
             CdrecordOutput::HighSpeedMedium})
        if (text && strcmp(text, known) == 0)
            return true;
    return false;
}

bool validCode(int code)
{
    return code == CdrecordOutput::NoCommand || (code >= 0 && code < CdrecordOutput::CommandCount);
}

void feed(const std::vector<std::string_view>& lines, DiscInfo* disc, bool ignoreMayNotFit)
{
    const time_t start = 1000;
    CdrecordOutput out(disc, start);
    out.setIgnoreMayNotFit(ignoreMayNotFit);
    for (std::string_view line : lines) {
        CdrecordOutput::Verdict v = out.parse(line, Clock::current());
        FUZZ_CHECK(
            v.action == CdrecordOutput::Verdict::Go ? v.message == nullptr : isStopText(v.message));
        FUZZ_CHECK(validCode(out.currentCommand()) && validCode(out.firstFailed()) &&
            validCode(out.lastFailed()));
        FUZZ_CHECK(out.trayState() >= CdrecordOutput::TrayUnknown &&
            out.trayState() <= CdrecordOutput::TrayOpen);
        FUZZ_CHECK(out.lineKind() >= CdrecordOutput::OtherLine &&
            out.lineKind() <= CdrecordOutput::ProgressLine);
        FUZZ_CHECK(out.writeEnd() == out.createdAt() || out.writeEnd() >= out.writeStart() + 9);
        FUZZ_CHECK(out.fixationEstimate() >= 0);
        FUZZ_CHECK(out.disc().writeSpeed >= 1);
        const String* error = out.errorText();
        FUZZ_CHECK(error == nullptr || error->length() <= CdrecordOutput::MaxSenseText);
        FUZZ_CHECK(
            (out.firstFailed() == CdrecordOutput::NoCommand) == (out.lastErrorText() == nullptr));
        int written, total;
        out.getProgress(&written, &total);
        FUZZ_CHECK(!ignoreMayNotFit || !out.mayNotFit());
        if (v.action != CdrecordOutput::Verdict::Go)
            return; // the run ends here
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string_view> lines = toolLines(data, size);
    DiscInfo disc;
    feed(lines, &disc, size > 0 && (data[0] & 1));
    feed(lines, nullptr, false);
    return 0;
}
