// Reading whole blocks from a descriptor for the dummy tools.
#include "Input.h"

#include <cerrno>
#include <unistd.h>

long Input::readFully(int fd, char* buffer, long want)
{
    long done = 0;
    while (done < want) {
        ssize_t n = read(fd, buffer + done, static_cast<size_t>(want - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}
