// A signed 32-bit value object and the integer parser of the configuration.
#include "foundation/Integer.h"

#include "foundation/Exception.h"
#include "foundation/String.h"

#include <cstdint>
#include <cstring>

// Turns configuration text into an int by building the magnitude in 64 bits and applying the sign
// last; the value object's type test and text form follow.
int Integer::parse(const char* text)
{
    if (!text) {
        throw new Exception(String::EMPTY + "invalid integer <" + text + ">");
    }
    const char* p = text;
    while (*p == ' ') {
        p++;
    }
    bool negative = false;
    if (*p == '-') {
        negative = true;
        p++;
    }
    // The magnitude may reach 2^31 for a negative number only.
    const int64_t limit = negative ? int64_t(INT32_MAX) + 1 : int64_t(INT32_MAX);
    int64_t value = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9') {
            throw new Exception(String::EMPTY + "invalid integer <" + text + ">");
        }
        value = value * 10 + (*p - '0');
        // Checked after each digit, so value cannot overflow 64 bits however long the text is.
        // "2147483648" throws, while "-2147483648" passes.
        if (value > limit) {
            throw new Exception(String::EMPTY + "invalid integer <" + text + ">");
        }
    }
    // Negated while still 64 bits wide, as 2147483648 does not fit an int.
    return static_cast<int>(negative ? -value : value);
}

bool Integer::instanceOf(const char* className) const
{
    return className && (std::strcmp(className, "Integer") == 0 || Object::instanceOf(className));
}

String* Integer::toString() const
{
    return new String(value);
}
