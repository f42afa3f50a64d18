// A signed 32-bit value object with the parser the configuration uses.
#pragma once

#include "Object.h"

class Integer : public Object {
public:
    explicit Integer(int value) : value(value) { }
    // Skips leading blanks (0x20 only), one optional "-", then decimal digits to the
    // end; "" and "-" give 0; anything else, and a number outside the 32-bit range,
    // throws "invalid integer <text>" (a wrapped value would pass any range check).
    static int parse(const char* text);
    bool instanceOf(const char* className) const override;
    String* toString() const override;
    int intValue() const { return value; }

    int value;
};
