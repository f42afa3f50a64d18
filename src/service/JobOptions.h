// The choices of a job as its journal keeps them: the option commands that set them
// ("setMedium DVD+R", "setCopies 3", "setJoliet"), and back again for a job that a
// restart runs anew.
#pragma once

#include "jobs/BurnOptions.h"

#include <string>
#include <vector>

class JobOptions {
public:
    // The commands that give options, in a fixed order. The keys of setAcceptKey and
    // setWriteProtection stay out (the journal is no place for them): only the word
    // says that one was given.
    static std::vector<std::string> toCommands(const BurnOptions& options);

    // Sets options (reset first, protocol kept) from commands as toCommands makes
    // them. The journal is a file on disk, so every value is checked as the option
    // command checks it when a client sends it: a medium that is none of the writable
    // types, a speed below 1, copies outside 1 to maxCopies, a volume ID or boot image
    // that begins with "-", a boot image with a ".." component, a control character
    // anywhere, or an unknown command. False with why set ("bad option setSpeed 0")
    // for the first such command, or "the key of setAcceptKey is not kept" for a job
    // that had a key; options are then left reset.
    static bool fromCommands(const std::vector<std::string>& commands, int maxCopies,
        BurnOptions* options, std::string* why);
};
