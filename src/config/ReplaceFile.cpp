// Writing a file through a new file and a rename.
#include "config/ReplaceFile.h"

#include "foundation/SystemHelpers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool ReplaceFile::write(
    const std::string& path, const std::string& text, mode_t mode, uid_t uid, gid_t gid)
{
    // mkostemp creates the name with O_CREAT | O_EXCL and retries other names when one
    // is taken, so a link planted under a likely name is never opened.
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, mode) == 0;
    if (ok && uid != (uid_t)-1 && fchown(fd, uid, gid) != 0 && geteuid() == 0)
        ok = false;
    if (!ok) {
        close(fd);
        unlink(name.data());
        return false;
    }
    return replaceThroughNewFile(fd, name.data(), path.c_str(), text, true) == ReplaceStep::Done;
}
