// A file system path with its last component and parent cached on first use.
#include "foundation/Path.h"

#include <cstring>

Path::Path(const char* text) : String(text)
{
    strip();
}

Path::Path(const String& text) : String(text)
{
    strip();
}

// The cached name and parent are not copied: each Path deletes its own, and shared pointers would
// be freed twice.
Path::Path(const Path& other) : String(other) { }

Path& Path::operator=(const Path& other)
{
    if (this != &other) {
        assign(other);
    }
    return *this;
}

Path& Path::operator=(const char* text)
{
    set(text);
    return *this;
}

Path::~Path()
{
    dropCaches();
}

bool Path::instanceOf(const char* className) const
{
    return className && (std::strcmp(className, "Path") == 0 || String::instanceOf(className));
}

void Path::set(const char* text)
{
    assign(text);
    strip();
}

void Path::strip()
{
    int n = length();
    // Stopping at 1 keeps a lone slash: "/a//" becomes "/a", and "//" becomes "/".
    while (n > 1 && charAt(n - 1) == '/') {
        n--;
    }
    if (n < length()) {
        buffer()->deleteRange(n, length());
    }
    dropCaches();
}

// Runs after String changes its content, so appends with + empty the caches too; references from
// getName() or getParent() dangle afterwards.
void Path::changed() const
{
    dropCaches();
}

void Path::dropCaches() const
{
    delete name_;
    delete parent_;
    name_ = nullptr;
    parent_ = nullptr;
}

const String& Path::getName() const
{
    if (!name_) {
        int slash = lastIndexOf("/");
        name_ = slash < 0 ? new String(*this) : substring(slash + 1);
    }
    return *name_;
}

const String& Path::getParent() const
{
    if (!parent_) {
        int slash = lastIndexOf("/");
        // Both "/a" (slash at 0) and "a" (slash at -1) give "/", while "/a/b" gives "/a".
        parent_ = slash <= 0 ? new String("/") : substring(0, slash);
    }
    return *parent_;
}

Path* Path::join(const char* name) const
{
    Path* joined = new Path(*this);
    if (!endsWith("/")) {
        *joined + "/";
    }
    *joined + name;
    return joined;
}
