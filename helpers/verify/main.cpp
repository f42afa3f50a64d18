// Pyxverify: compares a written medium with its source, or reads the ISO header of a medium.
#include "helpers/verify/DeviceMediumOpener.h"
#include "helpers/verify/VerifyCommand.h"

#include <cstdlib>

int main(int argc, char** argv) {
    // Installed set-user-id root to read the drive: nothing from the caller's
    // environment is wanted.
    clearenv();
    DeviceMediumOpener opener;
    return runVerifyCommand(argc, argv, opener);
}
