// What dvd+rw-mediainfo says about the medium in a DVD writer: its type and whether it is
// blank. Pure: one line in, the medium record changed, nothing thrown.
#pragma once

#include "parsers/DiscInfo.h"

#include <string_view>

class MediainfoOutput {
public:
    enum LineKind { OtherLine = 0, MountedMedia, DiscStatus };

    // " Mounted Media:         1Bh, DVD+R" sets disc.mediumType ("DVD+RW", "DVD+R",
    // "DVD-RW", "DVD-R", tried in that order, then "CD-RW", "CD-R" and "CD" for a
    // pressed CD; another type leaves it as it was);
    // " Disc status:           blank" sets disc.isBlank to 1, any other status to 0.
    static LineKind parse(std::string_view line, DiscInfo& disc);
};
