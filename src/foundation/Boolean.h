// A truth value object with the parser the configuration uses.
#pragma once

#include "Object.h"

class Boolean : public Object {
public:
    explicit Boolean(bool value) : value(value) { }
    // Blanks and tabs at both ends are ignored; "1", "on", "true" give true and
    // "0", "off", "false" give false in any case; anything else throws "invalid boolean".
    static bool parse(const char* text);
    bool instanceOf(const char* className) const override;
    String* toString() const override; // "true" or "false"
    bool boolValue() const { return value; }

    bool value;
};
