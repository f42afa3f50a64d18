// The debug categories: the one list of them. The `debug` item turns on every category
// whose name occurs in its text (a logLevel above 8 turns on all of them); each entry
// says what its lines show. The tests check every category that src/ names against
// this list, and the list against the names src/ uses.
#pragma once

struct DebugCategory {
    // The name that the `debug` item holds and the log line starts with.
    const char* name;
    // What the lines of the category show, for whoever sets the item.
    const char* traces;
};

// The categories, in no particular order; the entry after the last has a null name.
extern const DebugCategory debugCategories[];

// True when name is the name of one of debugCategories.
bool isDebugCategory(const char* name);
