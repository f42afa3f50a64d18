// The IDE devices the kernel lists under /proc/ide.
#include "helpers/rootgate/IdeDeviceList.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sstream>

std::string IdeDeviceList::firstWord(const std::string& path)
{
    std::ifstream in(path);
    std::string line, word;
    if (!std::getline(in, line))
        return "";
    std::istringstream(line) >> word;
    return word;
}

std::vector<IdeDevice> IdeDeviceList::list(const std::string& procIde)
{
    std::vector<IdeDevice> devices;
    DIR* dir = opendir(procIde.c_str());
    if (!dir)
        return devices;
    while (struct dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        // Accepts exactly "hda" to "hdz", which also drops "." and ".." and other entries of the
        // folder.
        if (name.size() != 3 || name[0] != 'h' || name[1] != 'd' || name[2] < 'a' || name[2] > 'z')
            continue;
        std::string media = firstWord(procIde + "/" + name + "/media");
        std::string driver = firstWord(procIde + "/" + name + "/driver");
        // firstWord gives "" for a missing file as well as for a blank first line, so either case
        // leaves the device out.
        if (media.empty() || driver.empty())
            continue;
        devices.push_back({"/dev/" + name, media, driver});
    }
    closedir(dir);
    // readdir promises no order. The paths differ only in their last letter, so comparing them as
    // text sorts by drive letter.
    std::sort(devices.begin(), devices.end(),
        [](const IdeDevice& a, const IdeDevice& b) { return a.path < b.path; });
    return devices;
}
