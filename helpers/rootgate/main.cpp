// PyxrootGate: the few things on a drive that the unprivileged server needs root for.
#include "helpers/rootgate/DeviceGate.h"
#include "helpers/rootgate/IdeDeviceList.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Accepts decimal digits only and sets uid only on success, so a sign, a blank or an empty text is
// refused.
bool parseUid(const char* text, uid_t& uid)
{
    if (!*text)
        return false;
    unsigned long long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + unsigned(*p - '0');
        // Testing after every digit keeps value below 2^32 before the next multiplication, so the
        // 64-bit sum cannot overflow however long the text is. 4294967294 passes, 4294967295 does
        // not.
        if (value >= 0xFFFFFFFFull) // (uid_t)-1 means "no change" to chown
            return false;
    }
    uid = uid_t(value);
    return true;
}

int usage()
{
    std::fprintf(stderr,
        "usage: PyxrootGate -listIDEDevices | PyxrootGate -prepareDevice dev=PATH uid=UID\n");
    return DeviceGate::REFUSED;
}

} // namespace

int main(int argc, char** argv)
{
    // Installed set-user-id root: nothing of the caller's environment may steer it.
    clearenv();
    if (argc == 2 && std::strcmp(argv[1], "-listIDEDevices") == 0) {
        for (const IdeDevice& device : IdeDeviceList::list())
            std::printf(
                "%s\t%s\t%s\n", device.path.c_str(), device.media.c_str(), device.driver.c_str());
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "-prepareDevice") == 0 &&
        std::strncmp(argv[2], "dev=", 4) == 0 && std::strncmp(argv[3], "uid=", 4) == 0) {
        uid_t uid = 0;
        // The + 4 steps over "uid=", and index 4 is the first character after "dev=", so an empty
        // path is refused here.
        if (!parseUid(argv[3] + 4, uid) || argv[2][4] == 0) {
            std::fprintf(stderr, "PyxrootGate: refused: bad argument\n");
            return DeviceGate::REFUSED;
        }
        std::string message;
        // getuid gives the real uid, which stays the caller's under set-user-id, whereas the
        // effective uid would be root's.
        DeviceGate::Result result = DeviceGate::prepare(argv[2] + 4, uid, getuid(), message);
        if (result != DeviceGate::PREPARED)
            std::fprintf(stderr, "PyxrootGate: %s\n", message.c_str());
        // The enum value doubles as the exit status: 0 prepared, 1 failed, 2 refused. Bad
        // arguments and wrong usage also end with 2.
        return result;
    }
    return usage();
}
