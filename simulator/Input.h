// Reading whole blocks from a descriptor for the dummy tools (a pipe delivers them in pieces).
#pragma once

class Input {
public:
    // Reads up to want bytes into buffer, retrying short and interrupted reads; fewer only
    // at the end of the input or on a read error. Returns the count read.
    static long readFully(int fd, char* buffer, long want);
};
