// Fuzz target: the line rules of growisofs, dvd+rw-mediainfo and dvd+rw-format over any
// lines. Figures stay bounded, the lead-out wait never goes back, a failing line always
// says why, and any non-zero exit status fails with a text.
#include "FuzzCheck.h"
#include "ToolLines.h"
#include "parsers/DvdFormatOutput.h"
#include "parsers/GrowisofsOutput.h"
#include "parsers/MediainfoOutput.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DiscInfo disc;
    disc.blocksTotal = disc.blocksFree = GrowisofsOutput::DvdBlocks;
    GrowisofsOutput out(&disc, "/dev/sr0");
    DiscInfo media;
    for (std::string_view line : toolLines(data, size)) {
        bool wasFixating = out.fixating();
        GrowisofsOutput::LineKind kind = out.parse(line);
        FUZZ_CHECK(kind != GrowisofsOutput::FailLine || !out.failure().isEmpty());
        FUZZ_CHECK(out.percent() > -GrowisofsOutput::PercentLimit &&
            out.percent() < GrowisofsOutput::PercentLimit);
        FUZZ_CHECK(!wasFixating || out.fixating());
        FUZZ_CHECK(out.lineSeconds() ==
            (out.fixating() ? GrowisofsOutput::LeadOutLineSeconds : GrowisofsOutput::LineSeconds));
        MediainfoOutput::parse(line, media);
        FUZZ_CHECK(media.isBlank >= -1 && media.isBlank <= 1);
        double percent = 0;
        if (DvdFormatOutput::parseProgress(line, &percent))
            FUZZ_CHECK(percent > -1e9 && percent < 1e9);
    }
    FUZZ_CHECK(out.exitFailure(0) == nullptr);
    std::unique_ptr<String> failed(out.exitFailure(133));
    FUZZ_CHECK(failed && !failed->isEmpty());
    return 0;
}
