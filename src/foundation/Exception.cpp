// The error object of the server.
#include "foundation/Exception.h"

#include <cstdarg>
#include <cstdio>

namespace {
const int MessageBytes = 4096;
}

Exception::Exception(const char* format, ...)
{
    char text[MessageBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format ? format : "<null>", args);
    va_end(args);
    message.assign(text);
}

Exception::Exception(String& message, String& errorPage) : message(message), errorPage(errorPage)
{
    // The same temporary may be given twice; free it once.
    String::free(message);
    if (&errorPage != &message) {
        String::free(errorPage);
    }
}

Exception::Exception(String& message) : message(message)
{
    String::free(message);
}
