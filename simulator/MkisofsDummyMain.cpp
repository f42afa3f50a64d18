// mkisofs-dummy: the real mkisofs, with "-M" pointed at a virtual disc when it names a drive
// of the machine room (a cdrecord address such as "0,0,0" or "/dev/scd0"), so that the
// server's multi-session "-M devArg" reads the earlier sessions in simulation mode. The
// program run is PYXSIM_MKISOFS, else "mkisofs" found through PATH.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "ArgvLog.h"
#include "MachineRoom.h"
#include "SimError.h"

int main(int argc, char** argv)
{
    ArgvLog::record("mkisofs-dummy", argc, argv);
    std::vector<std::string> args(argv, argv + argc);
    const char* real = std::getenv("PYXSIM_MKISOFS");
    args[0] = real != nullptr && *real != '\0' ? real : "mkisofs";
    try {
        MachineRoom room;
        for (size_t i = 1; i + 1 < args.size(); i++) {
            if (args[i] != "-M")
                continue;
            int index = room.resolveDevice(args[i + 1]);
            if (index >= 0)
                args[i + 1] = room.discImagePath(index);
        }
    } catch (SimError* error) {
        std::unique_ptr<SimError> owned(error);
        std::fprintf(stderr, "mkisofs-dummy: %s\n", error->message().c_str());
        return 2;
    }
    std::vector<char*> argvReal;
    for (std::string& arg : args)
        argvReal.push_back(&arg[0]);
    argvReal.push_back(nullptr);
    execvp(argvReal[0], argvReal.data());
    std::fprintf(stderr, "mkisofs-dummy: cannot run %s: %s\n", argvReal[0], std::strerror(errno));
    return 127;
}
