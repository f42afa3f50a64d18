// Splits one line of a configuration file into an item name and a value.
#pragma once

// The syntax: a line whose first character is "#" is a comment (name and value
// empty); otherwise leading blanks and tabs are skipped, the name runs up to the first
// NUL, line feed, tab, blank or "=", every following tab, blank and "=" is skipped,
// and the value runs up to the line feed or the end with trailing blanks and tabs
// removed. Blanks, tabs and "=" inside the value are kept, and so is a carriage return.
class ConfigLine {
public:
    // One piece as the reader delivers it: at most 1023 characters.
    static constexpr int MaxText = 1023;

    // Splits text (NUL-terminated; only its first MaxText characters are looked at).
    void split(const char* text);

    const char* name() const { return name_; }
    const char* value() const { return value_; }
    // True when both name and value are empty (a comment or a blank line).
    bool isEmpty() const { return name_[0] == '\0' && value_[0] == '\0'; }

private:
    char name_[MaxText + 1] = {0};
    char value_[MaxText + 1] = {0};
};
