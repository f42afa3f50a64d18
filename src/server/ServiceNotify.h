// Tells the service manager (systemd) that the server is ready to accept connections.
#pragma once

class ServiceNotify {
public:
    // Sends READY=1 with a status text to the socket named by NOTIFY_SOCKET, through
    // libsystemd's sd_notify when the build has it. Without the variable, or in a
    // build without libsystemd, does nothing. Never throws; a failed send is ignored,
    // since a server that is not run by systemd has nobody to tell.
    static void ready();
};
