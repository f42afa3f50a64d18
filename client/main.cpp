// Pyxclient: the command-line client of Pyxserver.
#include "CommandLine.h"
#include "Interrupt.h"

#include <csignal>

int main(int argc, char** argv)
{
    // A server that goes away mid-write is an error of the write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    Interrupt::install();
    return CommandLine::run(argc, argv);
}
