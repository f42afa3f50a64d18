// Readiness for the service manager, through libsystemd when the build has it.
#include "server/ServiceNotify.h"

#ifdef PYX_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

void ServiceNotify::ready()
{
#ifdef PYX_HAVE_SYSTEMD
    // 0: keep NOTIFY_SOCKET, so the programs the server starts inherit the environment
    // unchanged; they never talk to it.
    if (sd_notify(0, "READY=1\nSTATUS=Accepting connections") < 0) {
        // Nobody to tell, or the manager went away: the server serves anyway.
    }
#endif
}
