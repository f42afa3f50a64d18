// The thread behind the separate status port: every request there is redirected to
// the main port's address on the host the browser asked for.
//
// Requests are served one after another on this thread; each is read within the web
// request bounds, answered with a 301 to "http://" + Host + ":" + portNo and closed.
// All its log lines go to the debug category "StatusServer". An Exception of one
// request is logged there as "Exception: " + message; the loop goes on.
#pragma once

#include "foundation/Thread.h"

class ServerSocket;

class StatusServer : public Thread {
public:
    explicit StatusServer(int port);
    void run() override;

    // How long the close of a redirected connection waits for the peer: short, since
    // one thread serves them all.
    static const int LingerMillis = 1000;

private:
    int port_;
};
