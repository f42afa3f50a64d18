// The program-name modes Pyxpasswd and Pyxuseradd: change or add one account and end.
#pragma once

#include "server/CommandLine.h"

#include <cstdio>

class PasswordTool {
public:
    // Runs the mode for the user id argv[1] and returns the exit status: 0 after the
    // change, 1 without a user id ("Usage: %s <userid>\n"), at end of input before a
    // password ("No password given."), or when the accounts operation throws (its
    // message is printed). Prompts on out and reads one line from in, without echo
    // when in is a terminal; the password is at most MaxPasswordLength characters
    // (a longer line is cut). The accounts file is accountsFilePath().
    // "Pyxpasswd --admin" (AdminOption alone) runs runAdmin instead.
    static int run(CommandLine::Mode mode, int argc, char** argv, FILE* in, FILE* out);

    // Pyxpasswd --admin: sets the administrator password of the configuration pages
    // (Config::setAdminPassword, the hash the pages store, in the file "password"
    // beside the configuration). On a terminal asks twice without echo; otherwise
    // reads one line, without prompt. Returns 0 after the change; 1, with the reason
    // on out, for no or an empty password, one longer than MaxAdminPasswordLength,
    // two that differ, or a file that cannot be written.
    static int runAdmin(FILE* in, FILE* out);

    // As the server finds it without its configuration loaded: the directory of the
    // "PyxserverConfig" file, else "/etc/Pyxserver", joined with "accounts".
    static String accountsFilePath();

    // Reads the password line from in into password (room for MaxPasswordLength + 2):
    // one line of at most 19 characters, its last character dropped when it is the
    // newline or the 19th. False at end of input before anything was read.
    static bool readPassword(FILE* in, FILE* out, char* password);

    static const int MaxPasswordLength = 18;
    static const int MaxAdminPasswordLength = 200;
    static const char* const AdminOption; // "--admin"
};
