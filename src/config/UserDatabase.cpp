// Lookups in the system's user and group databases, read as text files.
#include "config/UserDatabase.h"

#include "foundation/Exception.h"
#include "foundation/Integer.h"

#include <cstdio>
#include <cstring>

namespace {

const int LineBytes = 1024;
const int NameField = 0;
const int IdField = 2;

// Field n (from 0) of line: from after the n-th ":" to the next ":", line feed or the
// end. False when the line has fewer fields.
bool field(const char* line, int n, const char** begin, int* length)
{
    const char* p = line;
    for (int i = 0; i < n; i++) {
        p = std::strchr(p, ':');
        if (!p)
            return false;
        p++;
    }
    *begin = p;
    *length = static_cast<int>(std::strcspn(p, ":\n"));
    return true;
}

} // namespace

UserDatabase::UserDatabase(const char* passwdFile, const char* groupFile)
    : passwdFile_(passwdFile), groupFile_(groupFile)
{
}

const UserDatabase& UserDatabase::system()
{
    static const UserDatabase database("/etc/passwd", "/etc/group");
    return database;
}

bool UserDatabase::find(const String& file, int key, const char* text, int result, String& out)
{
    // Each lookup opens its own copy of the path's text, so no cached text is shared.
    String path(file.chars());
    FILE* in = std::fopen(path.cText(), "r");
    if (!in)
        return false;
    char line[LineBytes];
    bool found = false;
    int textLength = static_cast<int>(std::strlen(text));
    while (!found && std::fgets(line, sizeof line, in)) {
        const char* begin;
        int length;
        if (!field(line, key, &begin, &length) || length != textLength ||
            std::strncmp(begin, text, length) != 0)
            continue;
        const char* value;
        int valueLength;
        // A matching line without the result field does not count.
        if (!field(line, result, &value, &valueLength))
            continue;
        out.assign(String(value, valueLength));
        found = true;
    }
    std::fclose(in);
    return found;
}

int UserDatabase::userId(const char* name) const
{
    String id;
    if (!find(passwdFile_, NameField, name, IdField, id))
        throw new Exception(String::EMPTY + "Unknown user: " + name);
    return Integer::parse(id.cText());
}

int UserDatabase::groupId(const char* name) const
{
    String id;
    if (!find(groupFile_, NameField, name, IdField, id))
        throw new Exception(String::EMPTY + "Unknown group: " + name);
    return Integer::parse(id.cText());
}

String UserDatabase::userName(int id) const
{
    return nameOf(passwdFile_, id);
}

String UserDatabase::groupName(int id) const
{
    return nameOf(groupFile_, id);
}

String UserDatabase::nameOf(const String& file, int id)
{
    String number(id);
    String name;
    if (!find(file, IdField, number.cText(), NameField, name))
        return number;
    return name;
}
