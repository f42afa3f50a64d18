// The command line of Pyxclient, read with CLI11: the global options, the commands and
// their options, "--help" for each; and the run of the command chosen.
#pragma once

namespace CommandLine {

// Parses argv and runs the command; returns the exit status (2 for a usage error, 0
// after --help or --version). ClientErrors of the command are caught here: their
// message goes to standard error and their status is returned.
int run(int argc, char** argv);

} // namespace CommandLine
