// Splits one line of a configuration file into an item name and a value.
#include "config/ConfigLine.h"

#include <cstring>

// Moves one pointer across at most MaxText characters and copies out the name, then the value, so
// each piece plus its NUL fits its MaxText + 1 buffer. For example, "portNo = 80 " gives the name
// "portNo" and the value "80".
void ConfigLine::split(const char* text)
{
    name_[0] = '\0';
    value_[0] = '\0';
    if (text[0] == '#')
        return;
    const char* end = text + strnlen(text, MaxText);
    const char* p = text;
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    const char* name = p;
    while (p < end && *p != '\n' && *p != '\t' && *p != ' ' && *p != '=')
        p++;
    std::memcpy(name_, name, p - name);
    name_[p - name] = '\0';
    while (p < end && (*p == '\t' || *p == ' ' || *p == '='))
        p++;
    const char* value = p;
    while (p < end && *p != '\n')
        p++;
    while (p > value && (p[-1] == ' ' || p[-1] == '\t'))
        p--;
    std::memcpy(value_, value, p - value);
    value_[p - value] = '\0';
}
