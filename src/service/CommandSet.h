// The dispatcher of the command protocol: one command line to one table entry.
#pragma once

class Server;

class CommandSet {
public:
    // Executes the session's command line (cut at its end, without control bytes,
    // already counted as open): splits it into at most five words, decodes the arguments,
    // hashes a given password, logs it, applies the login rule and the project
    // recording, and calls the handler of its table entry. Every failure is thrown
    // as new Exception (the caller replies ERR with its message).
    static void execute(Server& server);

    static const int MaxWords = 5;
};
