// Runs commands of the drive simulator's control program for a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Runs the Pyxsim commands separated by ";" ("reset; add cd-writer; insert 0 CD-R")
// from the folder bindir, one after the other; a command that fails is a test failure
// and stops the rest.
inline void runPyxsimCommands(const std::string& bindir, const std::string& commands)
{
    size_t from = 0;
    while (from <= commands.size()) {
        size_t end = commands.find(';', from);
        std::string command =
            commands.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (command.find_first_not_of(' ') != std::string::npos) {
            ASSERT_EQ(0, std::system((bindir + "/Pyxsim " + command + " >/dev/null").c_str()))
                << command;
        }
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
}
