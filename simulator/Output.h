// Unbuffered printf-style output to standard output and standard error, so that lines of
// both streams reach a reader that merges them in the order they were written.
#pragma once

#include <string>

class Output {
public:
    // Formats like printf and writes the text to standard error at once.
    static void err(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // The same for standard output.
    static void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Writes raw text to a descriptor, retrying short writes.
    static void write(int fd, const std::string& text);
    // printf into a std::string.
    static std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // The fault "stall": the tool stops where it is, silent, until it is killed.
    [[noreturn]] static void stall();
};
