// Writing item values into the text of a configuration file in place.
#include "config/ConfigFileEdit.h"

#include "config/ConfigLine.h"
#include "foundation/Exception.h"

#include <strings.h>

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool endsWith(const std::string& text, const char* ending)
{
    size_t n = std::char_traits<char>::length(ending);
    return text.size() >= n && text.compare(text.size() - n, n, ending) == 0;
}

// True when the line [begin, end) of text names the item `name`: as a setting (the
// reader's leading blanks and tabs, the name without regard to case, as the reader
// compares it) or, with commented, as "#" + name. Either way "=", a blank or a tab
// must follow the name, so "cdrdao" does not find "cdrdaoArgs".
bool namesItem(
    const std::string& text, size_t begin, size_t end, const std::string& name, bool commented)
{
    size_t p = begin;
    if (commented) {
        if (p >= end || text[p] != '#')
            return false;
        p++;
    } else {
        while (p < end && (text[p] == ' ' || text[p] == '\t'))
            p++;
    }
    if (end - p <= name.size() || strncasecmp(text.c_str() + p, name.c_str(), name.size()) != 0)
        return false;
    char next = text[p + name.size()];
    return next == '=' || next == ' ' || next == '\t';
}

// Which lines of the file replaceLines looks at, and what it does with them.
enum class Lines { Active, Commented };
enum class Edit { Replace, Remove };

// Replaces (or removes) every active (or commented) line of text that names the item;
// true when there was one. text ends with a line feed.
bool replaceLines(
    std::string& text, const std::string& name, const std::string& line, Lines lines, Edit edit)
{
    bool found = false;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (!namesItem(text, begin, end, name, lines == Lines::Commented)) {
            begin = end + 1;
            continue;
        }
        found = true;
        if (edit == Edit::Remove) {
            text.erase(begin, end + 1 - begin);
        } else {
            text.replace(begin, end - begin, line);
            begin += line.size() + 1;
        }
    }
    return found;
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& n : names) {
        if (strcasecmp(n.c_str(), name.c_str()) == 0)
            return true;
    }
    return false;
}

} // namespace

std::string ConfigFileEdit::apply(const std::string& text, const std::vector<ConfigItem>& items,
    const std::vector<std::string>& rootNames)
{
    std::string out = text;
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    for (const ConfigItem& item : items) {
        std::string name = item.key();
        if (strcasecmp(name.c_str(), "gracetime") == 0 || strcasecmp(name.c_str(), "password") == 0)
            continue;
        std::string line = name + "=" + item.valueText(ConfigItem::FileSlot).cText();
        if (line.find('\n') != std::string::npos || line.size() > size_t(ConfigLine::MaxText))
            throw new Exception(String::EMPTY + "invalid value of " + name.c_str());
        bool remove =
            startsWith(name, "device.") && endsWith(line, "=0") && !endsWith(line, ".CD=0");
        if (replaceLines(out, name, line, Lines::Active, remove ? Edit::Remove : Edit::Replace))
            continue;
        if (item.sameValue(ConfigItem::FileSlot, ConfigItem::DefaultSlot) ||
            contains(rootNames, name))
            continue;
        if (!replaceLines(out, name, line, Lines::Commented, Edit::Replace))
            out += line + "\n";
    }
    return out;
}

std::vector<std::string> ConfigFileEdit::namesSet(const std::string& text)
{
    std::vector<std::string> names;
    ConfigLine split;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(begin, end - begin);
        if (line.size() > size_t(ConfigLine::MaxText))
            line.resize(ConfigLine::MaxText);
        split.split(line.c_str());
        if (split.name()[0] != '\0')
            names.push_back(split.name());
        begin = end + 1;
    }
    return names;
}
