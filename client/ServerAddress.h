// Where the servers are: "HOST[:PORT]" ("[ADDRESS]:PORT" for an IPv6 address), the
// default port 12411, one or a comma-separated list of them from --server or the
// environment variable PYXSERVER, else one a line from the file
// $XDG_CONFIG_HOME/pyxclient/servers (else ~/.config/pyxclient/servers; "#" starts a
// comment), else localhost.
#pragma once

#include <string>
#include <vector>

struct ServerAddress {
    std::string host = "localhost";
    int port = DefaultPort;

    static constexpr int DefaultPort = 12411;

    // "HOST:PORT" ("[ADDRESS]:PORT" for an IPv6 address): how the client names it.
    std::string name() const;
    bool operator==(const ServerAddress& other) const
    {
        return host == other.host && port == other.port;
    }

    // Reads text; throws ClientError(ExitUsage) for an empty host or a port that is
    // not a number from 1 to 65535.
    static ServerAddress parse(const std::string& text);
    // Reads a comma-separated list; the same server twice counts once. Throws as parse
    // does, and for an empty entry; from names where the list came from.
    static std::vector<ServerAddress> parseList(const std::string& text, const std::string& from);
    // The servers file's path; empty when neither XDG_CONFIG_HOME nor HOME is set.
    static std::string listFile();
    // --server when given, else PYXSERVER, else the servers file when it exists, else
    // localhost; never empty.
    static std::vector<ServerAddress> chooseList(const std::string& option);
    // The first of chooseList.
    static ServerAddress choose(const std::string& option);
};
