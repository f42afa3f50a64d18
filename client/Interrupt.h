// Ctrl-C as an event the waits can see: SIGINT (and SIGTERM) are counted and wake a
// pipe that Connection polls beside the socket.
#pragma once

namespace Interrupt {

// Installs the handlers; call once at start.
void install();
// The read end of the pipe (readable after a signal), -1 before install.
int fd();
// How many interrupts came so far; drains the pipe.
int count();

} // namespace Interrupt
