// Saving the edited configuration into the configuration file: the text is edited in
// place (ConfigFileEdit) and the file replaced through a new file beside it.
#include "config/Config.h"

#include "config/ConfigFileEdit.h"
#include "config/ReplaceFile.h"
#include "foundation/Exception.h"
#include "foundation/SystemHelpers.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

void Config::saveConfigFile() const
{
    std::string text;
    if (!readWholeFile(configFile_.cText(), text))
        throw new Exception(String::EMPTY + "Cannot open " + configFile_);
    std::string rootText;
    std::vector<std::string> rootNames;
    if (readWholeFile((std::string(configFile_.cText()) + "-root").c_str(), rootText))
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
