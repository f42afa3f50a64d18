// The job key file of the client.
#include "JobKeys.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace JobKeys {

namespace {

// Appends job keys to one text file per user and looks them up again by server and number. Both
// remember and find reach the file through path, which builds on folder; when folder is empty,
// remember returns false and find yields an empty key. Lines are only ever added, so a repeated
// server and number is settled by find, where the later line wins.
std::string folder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/')
        return std::string(state) + "/pyxclient";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.local/state/pyxclient";
    return std::string();
}

// mkdir -p with mode for the last folder only.
bool makeFolder(const std::string& dir, mode_t mode)
{
    // The search starts at 1 to pass over the leading slash: "/home/u/state" makes "/home", then
    // "/home/u", and the last folder is left for the call after the loop.
    for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1)) {
        std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return mkdir(dir.c_str(), mode) == 0 || errno == EEXIST;
}

} // namespace

std::string path()
{
    std::string dir = folder();
    return dir.empty() ? dir : dir + "/keys";
}

bool remember(const std::string& server, int number, const std::string& key)
{
    std::string dir = folder();
    if (dir.empty() || !makeFolder(dir, 0700))
        return false;
    int fd = open(path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // The mode passed to open counts only when the file is created, so a file that already exists
    // is set to 0600 here.
    fchmod(fd, 0600);
    std::string line = server + " " + std::to_string(number) + " " + key + "\n";
    bool ok = write(fd, line.data(), line.size()) == (ssize_t)line.size();
    return close(fd) == 0 && ok;
}

std::string find(const std::string& server, int number)
{
    std::ifstream in(path());
    std::string line, found;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string s, key;
        int n = 0;
        if (words >> s >> n >> key && s == server && n == number)
            found = key; // the last one counts: a server started afresh numbers anew
    }
    return found;
}

} // namespace JobKeys
