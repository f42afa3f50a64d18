// The numbers of a command line, read strictly.
#include "service/CommandTable.h"

#include "foundation/Exception.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// The entry may still be null here, which gives the general message.
void CommandWords::fail() const
{
    const char* message = entry && entry->argError ? entry->argError : "error in command";
    if (std::strstr(message, "%s")) {
        // The one "%s" of such a message is the command line.
        const char* at = std::strstr(message, "%s");
        // The message is put together from its parts, so a "%" sent by the client is plain text:
        // "bad <%s>" with the line "type x" gives "bad <type x>".
        throw new Exception("%.*s%s%s", (int)(at - message), message, line ? line : "", at + 2);
    }
    throw new Exception("%s", message);
}

namespace {

bool parseNumber(const char* text, int base, long long* value)
{
    if (!text || !*text)
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, base);
    // The whole word must be a number: "12x" fails, while "-5" passes and is left to the caller's
    // range check.
    if (errno != 0 || end == text || *end != '\0')
        return false;
    *value = v;
    return true;
}

} // namespace

int CommandWords::decimal(int i) const
{
    long long v;
    // The index is checked first, so a missing argument fails before word[i] is read.
    if (i < 1 || i > n || !parseNumber(word[i], 10, &v) || v < INT_MIN || v > INT_MAX)
        fail();
    return (int)v;
}

int CommandWords::octal(int i) const
{
    long long v;
    if (i < 1 || i > n || !parseNumber(word[i], 8, &v) || v < INT_MIN || v > INT_MAX)
        fail();
    return (int)v;
}

long long CommandWords::size(int i) const
{
    long long v;
    if (i < 1 || i > n || !parseNumber(word[i], 10, &v) || v < 0)
        fail();
    return v;
}
