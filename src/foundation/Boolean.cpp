// A truth value object and the boolean parser of the configuration.
#include "foundation/Boolean.h"

#include "foundation/Exception.h"
#include "foundation/String.h"

#include <cstring>
#include <strings.h>

namespace {

struct Spelling {
    const char* text;
    bool value;
};

const Spelling Spellings[] = {
    {"1", true},
    {"on", true},
    {"true", true},
    {"0", false},
    {"off", false},
    {"false", false},
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

bool Boolean::parse(const char* text)
{
    // Null skips the search and ends in the same exception as an unknown word.
    if (text) {
        const char* begin = text;
        while (isBlank(*begin)) {
            begin++;
        }
        size_t n = std::strlen(begin);
        // The test of n comes first so that empty or all-blank text never reads before begin. Such
        // text leaves n at 0, matches no spelling and throws.
        while (n > 0 && isBlank(begin[n - 1])) {
            n--;
        }
        for (const Spelling& s : Spellings) {
            // Equal lengths are required because strncasecmp compares only n characters: "o" would
            // otherwise match "on". " On\t" is cut to 2 characters and gives true.
            if (std::strlen(s.text) == n && strncasecmp(begin, s.text, n) == 0) {
                return s.value;
            }
        }
    }
    throw new Exception("invalid boolean");
}

bool Boolean::instanceOf(const char* className) const
{
    return className && (std::strcmp(className, "Boolean") == 0 || Object::instanceOf(className));
}

String* Boolean::toString() const
{
    return new String(value ? "true" : "false");
}
