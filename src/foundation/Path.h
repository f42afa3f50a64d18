// A file system path: a String with trailing "/" stripped (a one-character path keeps
// it), plus the last component and the parent, cached on first use.
#pragma once

#include "String.h"

class Path : public String {
public:
    Path() = default;
    Path(const char* text);
    Path(const String& text);
    Path(const Path& other);
    Path& operator=(const Path& other);
    Path& operator=(const char* text);
    ~Path() override;

    bool instanceOf(const char* className) const override; // "Path", "String", "Object"

    // Replaces the path (trailing "/" stripped again, caches emptied).
    void set(const char* text);
    // The text after the last "/" (the whole path when there is none).
    const String& getName() const;
    // The text before the last "/", or "/" when that "/" is the first character or
    // there is none.
    const String& getParent() const;
    // A new heap Path for this path joined with name ("/" between them).
    Path* join(const char* name) const;

protected:
    void changed() const override;

private:
    void strip();
    void dropCaches() const;
    mutable String* name_ = nullptr;
    mutable String* parent_ = nullptr;
};
