// Pyxsim: the operator's control of the virtual machine room (drives, trays, media, faults,
// disc images).
#pragma once

#include <string>
#include <vector>

#include "MachineRoom.h"

class PyxsimControl {
public:
    // Runs one command line (argv[0] is the program name); returns the exit status.
    int run(int argc, char** argv);

private:
    int add(const std::vector<std::string>& args);
    int insert(const std::vector<std::string>& args);
    int tray(const std::vector<std::string>& args, bool open);
    int autoload(const std::vector<std::string>& args);
    int fault(const std::vector<std::string>& args);
    int show();
    // The sessions and tracks of m, each line led by indent.
    static void showSessions(const Medium& m, const char* indent);
    // "image N FILE" or "image --writer S FILE", S the server's number of the drive.
    int image(std::vector<std::string> args);
    int usage(const std::string& message);
    int driveIndex(const std::string& text);
    // The number the server gives the drive at index on its pages and in its messages:
    // it finds the drives in the order of their devices, /dev/scd0 first, and numbers
    // them from 1.
    static int serverNumber(int index);
    // The index of the drive with the server's number text; throws SimError (status 1)
    // when there is none.
    int indexOfServerNumber(const std::string& text);

    MachineRoom room_;
};
