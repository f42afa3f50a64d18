// Unbuffered printf-style output to standard output and standard error.
#include "Output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {
// Formats text in memory and sends it straight to a descriptor with write(2), so no stdio buffer
// can reorder the two streams. err, out and format share vformat, which measures with a copy of
// the argument list because vsnprintf uses the list up, then formats for real.
std::string vformat(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return std::string();
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(length));
}
} // namespace

void Output::write(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The rest of the text is dropped without a report, so a closed reader does not change
            // the caller's course.
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void Output::err(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    write(2, text);
}

void Output::out(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    write(1, text);
}

std::string Output::format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

void Output::stall()
{
    // pause() returns after a handled signal, hence the loop.
    for (;;)
        pause();
}
