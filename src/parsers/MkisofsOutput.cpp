// The rule that tells mkisofs's own messages from its progress and summary lines.
#include "parsers/MkisofsOutput.h"

#include "parsers/LineScan.h"

namespace {

// The names the program gives itself in front of its messages.
const std::string_view OwnPrefixes[] = {"genisoimage: ", "mkisofs: "};

} // namespace

bool MkisofsOutput::isOwnMessage(std::string_view line)
{
    for (std::string_view prefix : OwnPrefixes)
        if (LineScan::startsWith(line, prefix))
            return true;
    return false;
}
