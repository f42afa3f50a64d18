// Tells the service manager (systemd) that the server is ready to accept connections,
// and that it is stopping.
#pragma once

#include <string>

class ServiceNotify {
public:
    // The one datagram ready() sends.
    static constexpr const char* ReadyMessage = "READY=1\nSTATUS=Accepting connections";

    // Sends ReadyMessage to the datagram socket that NOTIFY_SOCKET names: a path, or
    // an abstract address when it starts with '@'. Without the variable does nothing.
    // Never throws; a failed send is ignored, since a server that is not run by systemd
    // has nobody to tell. The variable stays set, so the programs the server starts
    // inherit the environment unchanged (they never talk to it).
    static void ready();
    // The same for the stop that waits for the discs: STOPPING=1 and the status text.
    static void stopping(const std::string& status);
    // Sends message to the socket named address as ready() does; false when address
    // is not one of those two forms or the send fails.
    static bool send(const std::string& address, const std::string& message);
};
