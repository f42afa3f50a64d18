// The line rules of dvd+rw-mediainfo's output.
#include "parsers/MediainfoOutput.h"

#include "parsers/LineScan.h"

namespace {

// Profile texts of "Mounted Media:", and the type each stands for. The order matters:
// "DVD-R" is a prefix of "DVD-RW", and "DVD+R" of "DVD+RW". "DVD-R" must end a word:
// a pressed "DVD-ROM" or a "DVD-RAM" is no DVD-R.
struct MediumRule {
    const char* text;
    const char* type;
    bool wholeWord;
};

const MediumRule MediumRules[] = {
    {"1Ah, DVD+RW", "DVD+RW", false},
    {"1Bh, DVD+R", "DVD+R", false},
    {"DVD-RW", "DVD-RW", false},
    {"DVD-R", "DVD-R", true},
    // A CD in a DVD writer: without these the type of the disc before it would stay.
    {"Ah, CD-RW", "CD-RW", false},
    {"9h, CD-R", "CD-R", true},
    {"8h, CD-ROM", "CD", false},
};

bool holds(std::string_view line, const MediumRule& rule)
{
    std::string_view text = rule.text;
    for (size_t at = line.find(text); at != std::string_view::npos; at = line.find(text, at + 1)) {
        size_t end = at + text.size();
        if (!rule.wholeWord || end == line.size() || line[end] == ' ' || line[end] == '\t')
            return true;
    }
    return false;
}

} // namespace

MediainfoOutput::LineKind MediainfoOutput::parse(std::string_view line, DiscInfo& disc)
{
    if (LineScan::contains(line, "Mounted Media:")) {
        for (const MediumRule& rule : MediumRules)
            if (holds(line, rule)) {
                disc.mediumType.assign(rule.type);
                break;
            }
        return MountedMedia;
    }
    if (LineScan::contains(line, "Disc status:")) {
        disc.isBlank = LineScan::contains(line, "blank") ? 1 : 0;
        return DiscStatus;
    }
    return OtherLine;
}
