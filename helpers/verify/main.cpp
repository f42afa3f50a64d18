// Pyxverify: compares a written medium with its source, or reads the ISO header of a medium.
#include "helpers/verify/DeviceMediumOpener.h"
#include "helpers/verify/VerifyCommand.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    // Installed set-user-id root to read the drive: nothing from the caller's
    // environment is wanted, and root rights end once the drives are open.
    clearenv();
    DeviceMediumOpener opener;
    std::string message;
    if (!opener.openDrivesAndDropRights(argc, argv, message)) {
        std::printf("error: %s\nverify failed: %s\n", message.c_str(), message.c_str());
        return VERIFY_FAILED;
    }
    return runVerifyCommand(argc, argv, opener);
}
