// Saving the edited configuration into the configuration file: the text is edited in
// place (ConfigFileEdit) and the file replaced through a new file beside it.
#include "config/Config.h"

#include "config/ConfigFileEdit.h"
#include "config/ReplaceFile.h"
#include "foundation/Exception.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The whole file, or false when it cannot be opened or read.
bool readWhole(const char* path, std::string& text)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    text.reserve(10000);
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

} // namespace

void Config::saveConfigFile() const
{
    std::string text;
    if (!readWhole(configFile_.cText(), text))
        throw new Exception(String::EMPTY + "Cannot open " + configFile_);
    std::string rootText;
    std::vector<std::string> rootNames;
    if (readWhole((std::string(configFile_.cText()) + "-root").c_str(), rootText))
        rootNames = ConfigFileEdit::namesSet(rootText);
    std::string edited = ConfigFileEdit::apply(text, getItems(), rootNames);
    // The new file keeps the old one's mode and owner; a link in its place is replaced
    // like any file (ReplaceFile), not written through.
    struct stat old;
    if (stat(configFile_.cText(), &old) != 0 ||
        !ReplaceFile::write(
            configFile_.cText(), edited, old.st_mode & 07777, old.st_uid, old.st_gid))
        throw new Exception(String::EMPTY + "Cannot write " + configFile_);
}
