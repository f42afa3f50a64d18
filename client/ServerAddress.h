// Where the server is: "HOST[:PORT]" from --server or the environment variable
// PYXSERVER ("[ADDRESS]:PORT" for an IPv6 address), the default port 12411.
#pragma once

#include <string>

struct ServerAddress {
    std::string host = "localhost";
    int port = DefaultPort;

    static constexpr int DefaultPort = 12411;

    // Reads text; throws ClientError(ExitUsage) for an empty host or a port that is
    // not a number from 1 to 65535.
    static ServerAddress parse(const std::string& text);
    // --server when given, else PYXSERVER, else localhost.
    static ServerAddress choose(const std::string& option);
};
