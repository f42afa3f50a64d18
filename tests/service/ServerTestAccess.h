// Test access to the parts of a protocol session that no command or job reads.
#pragma once

#include "service/Server.h"

class ServerTestAccess {
public:
    static int openCommands(const Server& s) { return s.openCommands_; }
    static bool showCdrecord(const Server& s) { return s.showCdrecord_; }
    static const String& systemName(const Server& s) { return s.systemName_; }
    static const String& credential(const Server& s) { return s.credential_; }
    // The thread whose lines are sent (a test may stand in for the session's thread).
    static int& thread(Server& s) { return s.thread_; }
    // A line read ahead that the command loop is still to run.
    static bool& linePending(Server& s) { return s.linePending_; }
};
