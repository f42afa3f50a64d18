// The entry point: the server, or Pyxpasswd / Pyxuseradd by the program's name.
#include "server/CommandLine.h"
#include "server/PasswordTool.h"
#include "server/Startup.h"

#include <cstdio>

int main(int argc, char** argv)
{
    CommandLine::Mode mode = CommandLine::modeFor(argv[0]);
    if (mode != CommandLine::ServerMode)
        return PasswordTool::run(mode, argc, argv, stdin, stdout);

    CommandLine options;
    if (!options.parse(argc, argv)) {
        CommandLine::printUsage(stdout, argv[0]);
        return 0;
    }
    return Startup::runServer(options);
}
