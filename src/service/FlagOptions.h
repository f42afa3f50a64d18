// The burn options that an option command of the same name switches on, without an
// argument: one table for the commands and for the job's journal lines.
#pragma once

#include "jobs/BurnOptions.h"

#include <vector>

struct FlagOption {
    const char* command;
    bool BurnOptions::*field;
};

// Every such option. setOverburn and setVerify are among them: their commands check
// first that the server offers them, then set them as the others.
const std::vector<FlagOption>& flagOptions();

// The option of the command name (in any case, as the command table takes names), or
// nullptr.
const FlagOption* findFlagOption(const char* command);
