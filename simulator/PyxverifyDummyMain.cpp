// Entry of Pyxverify-dummy: the verify program's compare and header reading on virtual discs.
#include "ArgvLog.h"
#include "MachineRoom.h"
#include "SimError.h"
#include "SimMediumOpener.h"
#include "helpers/verify/VerifyCommand.h"

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    ArgvLog::record("Pyxverify-dummy", argc, argv);
    try {
        MachineRoom room;
        SimMediumOpener opener(room);
        return runVerifyCommand(argc, argv, opener);
    } catch (SimError* error) {
        std::unique_ptr<SimError> owned(error);
        std::fprintf(stdout, "%s\n", error->message().c_str());
        return VERIFY_FAILED;
    }
}
