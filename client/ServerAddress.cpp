// The server's address from the command line or the environment.
#include "ServerAddress.h"

#include "protocol/ClientError.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

// Turns text into server addresses and decides which source names them. chooseList takes the
// option, else PYXSERVER, else the list file, else a default ServerAddress; parseList splits the
// text at commas and parse reads each entry. A malformed entry throws ClientError(ExitUsage) and
// does not fall through to the next source.
ServerAddress ServerAddress::parse(const std::string& text)
{
    ServerAddress address;
    std::string host = text, port;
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
        // Exactly one colon sets off a port. With two or more, as in "::1", the whole text is the
        // host, so an IPv6 address needs brackets to carry a port: "[::1]:80".
        if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
        }
    }
    if (host.empty())
        throw ClientError(ExitUsage, "invalid server address \"" + text + "\": no host");
    address.host = host;
    // The test for a final colon catches "host:", whose empty port would otherwise pass as the
    // default one.
    if (!port.empty() || text.back() == ':') {
        char* end = nullptr;
        long value = std::strtol(port.c_str(), &end, 10);
        if (port.empty() || *end != '\0' || value < 1 || value > 65535)
            throw ClientError(ExitUsage, "invalid port in server address \"" + text + "\"");
        address.port = static_cast<int>(value);
    }
    return address;
}

std::string ServerAddress::name() const
{
    // A host with colons gets its brackets back, so that parse can read the name again.
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
        std::to_string(port);
}

std::vector<ServerAddress> ServerAddress::parseList(
    const std::string& text, const std::string& from)
{
    std::vector<ServerAddress> list;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        // Without a further comma the count is npos, which takes the rest of the text. "a,b" gives
        // "a", then "b" from position 2; "a," leaves an empty last entry, which throws.
        std::string entry = text.substr(start, comma == std::string::npos ? comma : comma - start);
        size_t first = entry.find_first_not_of(" \t");
        if (first == std::string::npos)
            throw ClientError(ExitUsage, "an empty entry in the server list of " + from);
        entry = entry.substr(first, entry.find_last_not_of(" \t") - first + 1);
        ServerAddress address = parse(entry);
        // A repeated address is dropped and the first one keeps its place, so the order given is
        // kept.
        if (std::find(list.begin(), list.end(), address) == list.end())
            list.push_back(address);
        if (comma == std::string::npos)
            return list;
        start = comma + 1;
    }
}

std::string ServerAddress::listFile()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return std::string(config) + "/pyxclient/servers";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.config/pyxclient/servers";
    return std::string();
}

std::vector<ServerAddress> ServerAddress::chooseList(const std::string& option)
{
    if (!option.empty())
        return parseList(option, "--server");
    const char* env = std::getenv("PYXSERVER");
    if (env && *env)
        return parseList(env, "PYXSERVER");
    std::string path = listFile();
    std::ifstream file(path);
    if (path.empty() || !file)
        return {ServerAddress()};
    // One address a line; "#" starts a comment, blank lines are left out.
    std::string line, joined;
    while (std::getline(file, line)) {
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        // The lines are joined with commas below, so a comma inside one would split it into two
        // entries. Comments are cut off before this and may contain commas.
        if (line.find(',') != std::string::npos)
            throw ClientError(ExitUsage, "one server a line in " + path + ", not \"" + line + "\"");
        // Trailing "\r" is trimmed here because parseList strips only spaces and tabs.
        joined += (joined.empty() ? "" : ",") + line.substr(0, line.find_last_not_of(" \t\r") + 1);
    }
    // A file that holds only comments or blank lines is an error, while one that cannot be opened
    // gives the default address.
    if (joined.empty())
        throw ClientError(ExitUsage, "no server in " + path);
    return parseList(joined, path);
}

ServerAddress ServerAddress::choose(const std::string& option)
{
    // front() has an element to return, since chooseList either throws or gives at least one
    // address.
    return chooseList(option).front();
}
