// Root of the value classes.
#include "foundation/Object.h"

#include <cstring>

bool Object::instanceOf(const char* className) const
{
    return className && std::strcmp(className, "Object") == 0;
}
