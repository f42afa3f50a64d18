// Where a password comes from: a file given with --password-file (which only its owner
// may read), the environment variable PYXSERVER_PASSWORD, or a prompt on the terminal
// without echo. Never a prompt when there is no terminal: a script gets an error instead.
#pragma once

#include <string>

namespace Password {

// The password of user. Throws ClientError(ExitUsage) for a password file that others
// may read or that cannot be read, ClientError(ExitNoConnection) when no source gives
// one (no terminal to ask on).
std::string forLogin(const std::string& user, const std::string& passwordFile);

// A new password: asked twice on the terminal, else the first line of standard input.
// Throws ClientError(ExitUsage) when the two differ or it is empty.
std::string newPassword();

// The first line of the file at path, checked as forLogin does (mode 0600 or stricter).
std::string readFile(const std::string& path);

// Asks prompt on /dev/tty with echo off (and puts the echo back); false when there is
// no terminal. Ctrl-C while it waits throws ClientError(ExitCancelled).
bool ask(const std::string& prompt, std::string& answer);

} // namespace Password
