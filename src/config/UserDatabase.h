// Lookups in the system's user and group databases, read as text files.
#pragma once

#include "foundation/String.h"

// Reads "/etc/passwd" and "/etc/group" (or the files given, for tests) line by line
// (lines of up to 1023 characters, split at ":"), from the start at every lookup, and
// takes the first line whose key field equals the key exactly. A file that cannot be
// opened counts as "not found". Holds no state besides the two paths, so one object
// may be used by any number of threads.
class UserDatabase {
public:
    UserDatabase(const char* passwdFile, const char* groupFile);

    // The system's databases, "/etc/passwd" and "/etc/group".
    static const UserDatabase& system();

    // The user id of name (third field). Throws "Unknown user: " + name when absent,
    // "invalid integer <text>" when the field is not a decimal number.
    int userId(const char* name) const;
    // The group id of name; throws "Unknown group: " + name, or "invalid integer <text>".
    int groupId(const char* name) const;
    // The name of user number id (the first field of the first line whose third field
    // is id in decimal), else id in decimal.
    String userName(int id) const;
    // The name of group number id, else id in decimal.
    String groupName(int id) const;

private:
    // Copies field `result` of the first line of file whose field `key` equals text
    // into out; false when there is no such line or the file cannot be opened.
    static bool find(const String& file, int key, const char* text, int result, String& out);
    // The name of number id in file (passwd or group layout), else id in decimal.
    static String nameOf(const String& file, int id);

    String passwdFile_;
    String groupFile_;
};
