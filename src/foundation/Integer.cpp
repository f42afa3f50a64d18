// A signed 32-bit value object and the integer parser of the configuration.
#include "foundation/Integer.h"

#include "foundation/Exception.h"
#include "foundation/String.h"

#include <cstdint>
#include <cstring>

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
    // Unsigned arithmetic: the value wraps without overflow checks, as documented.
    uint32_t value = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9') {
            throw new Exception(String::EMPTY + "invalid integer <" + text + ">");
        }
        value = value * 10u + static_cast<uint32_t>(*p - '0');
    }
    if (negative) {
        value = 0u - value;
    }
    return static_cast<int>(value);
}

bool Integer::instanceOf(const char* className) const
{
    return className && (std::strcmp(className, "Integer") == 0 || Object::instanceOf(className));
}

String* Integer::toString() const
{
    return new String(value);
}
