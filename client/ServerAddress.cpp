// The server's address from the command line or the environment.
#include "ServerAddress.h"

#include "protocol/ClientError.h"

#include <cstdlib>

ServerAddress ServerAddress::parse(const std::string& text)
{
    ServerAddress address;
    std::string host = text, port;
    // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:8080"
    // gives host "::1" and port "8080". After the bracket, only a colon or the end is accepted.
    if (!text.empty() && text[0] == '[') {
        size_t end = text.find(']');
        if (end == std::string::npos)
            throw ClientError(ExitUsage, "invalid server address \"" + text + "\"");
        host = text.substr(1, end - 1);
        if (end + 1 < text.size()) {
            if (text[end + 1] != ':')
                throw ClientError(ExitUsage, "invalid server address \"" + text + "\"");
            port = text.substr(end + 2);
        }
    } else {
        size_t colon = text.find(':');
        // Just a single colon separates a port. With two or more, the text is taken as a bare IPv6
        // address, so "::1" is all host.
        if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
        }
    }
    // This also catches an empty text, which the call of back() below relies on.
    if (host.empty())
        throw ClientError(ExitUsage, "invalid server address \"" + text + "\": no host");
    address.host = host;
    // "host:" has an empty port but ends in a colon, so it is refused instead of getting the
    // default port.
    if (!port.empty() || text.back() == ':') {
        char* end = nullptr;
        long value = std::strtol(port.c_str(), &end, 10);
        // *end finds trailing characters, as in "80x". A number too large for long comes back as
        // the largest long and fails the range check.
        if (port.empty() || *end != '\0' || value < 1 || value > 65535)
            throw ClientError(ExitUsage, "invalid port in server address \"" + text + "\"");
        address.port = static_cast<int>(value);
    }
    return address;
}

ServerAddress ServerAddress::choose(const std::string& option)
{
    if (!option.empty())
        return parse(option);
    const char* env = std::getenv("PYXSERVER");
    // A variable that is set but empty counts as not set.
    if (env && *env)
        return parse(env);
    return ServerAddress();
}
