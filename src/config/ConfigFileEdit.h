// The editor's change of a configuration file text: the file values of the items
// written into the administrator's own file, every other line kept as it was.
#pragma once

#include "config/ConfigItem.h"

#include <string>
#include <vector>

class ConfigFileEdit {
public:
    // The text with the file values of items (in table order) written in; the text is
    // first given a final line feed when it has none. For every item but `gracetime`
    // and `password`, with L = name + "=" + file value:
    // - every line that sets the item (after leading blanks and tabs, the name in any
    //   case, then "=", a blank or a tab) becomes L; a per-drive line ("device." items)
    //   whose L ends with "=0" is removed with its line feed, except a ".CD" one;
    // - when no line sets it and the value is not the default, every "#" + name line
    //   becomes L, or L is appended when there is none. Items that rootNames holds
    //   (the names the root file sets) are not added this way: the main file must not
    //   set what the root file sets.
    // Throws Exception "invalid value of " + name when L would not read back as one line
    // (a line feed in it, or longer than the reader's 1023 characters).
    static std::string apply(const std::string& text, const std::vector<ConfigItem>& items,
        const std::vector<std::string>& rootNames);

    // The names of the lines of a configuration text that name something (the reader's
    // split of each line; comments and empty lines left out).
    static std::vector<std::string> namesSet(const std::string& text);
};
