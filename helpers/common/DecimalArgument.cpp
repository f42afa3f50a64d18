// Reads a number the helpers are given on their command line.
#include "helpers/common/DecimalArgument.h"

bool DecimalArgument::parse(const char* text, uint64_t limit, uint64_t& value)
{
    if (!*text)
        return false;
    value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        // Checked at every digit, so that the value cannot overflow before the limit is seen.
        value = value * 10 + uint64_t(*p - '0');
        if (value > limit)
            return false;
    }
    return true;
}
