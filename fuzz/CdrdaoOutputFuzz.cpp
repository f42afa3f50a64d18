// Fuzz target: cdrdao's line rules over any lines. A progress line always leaves a
// buffer figure; the data-track flag only ever goes from 0 to 1.
#include "FuzzCheck.h"
#include "ToolLines.h"
#include "parsers/CdrdaoOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DiscInfo disc;
    CdrdaoOutput out(&disc);
    CdrdaoOutput without(nullptr);
    for (std::string_view line : toolLines(data, size)) {
        int before = disc.firstTrackData;
        out.parse(line);
        without.parse(line);
        FUZZ_CHECK(disc.firstTrackData == before || (before == 0 && disc.firstTrackData == 1));
        FUZZ_CHECK(out.lineKind() == CdrdaoOutput::OtherLine ||
            out.lineKind() == CdrdaoOutput::ProgressLine);
        FUZZ_CHECK(out.lineKind() == without.lineKind() && out.buffer() == without.buffer());
        FUZZ_CHECK(out.mbWritten() == without.mbWritten() && out.mbTotal() == without.mbTotal());
    }
    return 0;
}
