// What cdrdao's output says during a copy: whether track 1 of the source is a data
// track, and the progress of writing with the buffer fill.
//
// Pure, like CdrecordOutput: lines in, fields out, no I/O, nothing thrown, any bytes
// accepted (overlong numbers are held at the limits of int).
#pragma once

#include "parsers/DiscInfo.h"

#include <string_view>

class CdrdaoOutput {
public:
    enum LineKind { OtherLine = 0, ProgressLine = 1 };
    // The buffer fill when a progress line does not give it.
    static constexpr int FullBuffer = 100;

    // disc (not owned, may be null) learns whether track 1 is a data track.
    explicit CdrdaoOutput(DiscInfo* disc) : disc_(disc) { }

    // Applies the first rule that matches line.
    void parse(std::string_view line);

    int lineKind() const { return lineKind_; }
    int buffer() const { return buffer_; }
    int mbWritten() const { return mbWritten_; }
    int mbTotal() const { return mbTotal_; }

private:
    int lineKind_ = OtherLine;
    DiscInfo* disc_;
    int buffer_ = 0;
    int mbWritten_ = 0;
    int mbTotal_ = 0;
};
