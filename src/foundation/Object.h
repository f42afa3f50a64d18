// Root of the value classes: asked for its class and its text form.
#pragma once

class String;

class Object {
public:
    // True when className is this object's own class name or "Object".
    virtual bool instanceOf(const char* className) const;
    // The text form as a new heap String owned by the caller (never a temporary).
    virtual String* toString() const = 0;
    // Values are deleted through Object pointers by the configuration, so the
    // destructor is virtual.
    virtual ~Object() = default;
};
