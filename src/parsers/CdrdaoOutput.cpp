// The line rules of cdrdao's output.
#include "parsers/CdrdaoOutput.h"

#include "parsers/LineScan.h"

void CdrdaoOutput::parse(std::string_view line)
{
    lineKind_ = OtherLine;
    int n[LineScan::MaxNumbers];
    // The track table of the source: " 1      DATA    4      00:00:00(     0) ...".
    if (LineScan::scan(line, "%d DATA %d", n) == 2) {
        if (disc_ && n[0] == 1)
            disc_->firstTrackData = 1;
        return;
    }
    // With two buffers (drive and fifo) cdrdao 1.2 prints "(Buffers 99% 100%)"; the
    // first is the drive's, as in the one-buffer form.
    int count = LineScan::scan(line, "Wrote %d of %d MB (Buffers %d", n);
    if (count < 3)
        count = LineScan::scan(line, "Wrote %d of %d MB (Buffer %d", n);
    if (count >= 2) {
        mbWritten_ = n[0];
        mbTotal_ = n[1];
        buffer_ = count >= 3 ? n[2] : FullBuffer;
        lineKind_ = ProgressLine;
    }
}
