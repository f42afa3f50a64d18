// What mkisofs says about itself: the lines in which it names its own trouble.
//
// Pure, like the other line rules: any bytes accepted, nothing thrown. The writing runs
// keep the last such line of an mkisofs that failed, so that the client learns the
// reason (a missing boot image, a file that vanished) and not only the failure that
// followed it.
#pragma once

#include <string_view>

namespace MkisofsOutput {

// True when line is one of mkisofs's own messages (its errors and warnings), which
// begin with the program's name and a colon: "genisoimage: " (Debian's mkisofs, under
// either name) or "mkisofs: ". Progress, "Scanning", "Writing:" and the summary lines
// are not.
bool isOwnMessage(std::string_view line);

} // namespace MkisofsOutput
