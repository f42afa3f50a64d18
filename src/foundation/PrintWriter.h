// Writes to a duplicated descriptor, waiting at most 60 seconds for it to take data.
#pragma once

#include "String.h"
#include "StringBuffer.h"

class PrintWriter {
public:
    // Keeps a dup of fd; throws "PrintWriter::PrintWriter: dup <errno> <text>" on failure.
    // timeoutSeconds bounds each wait for the descriptor (tests shorten it).
    explicit PrintWriter(int fd, int timeoutSeconds = WriteTimeoutSeconds);
    ~PrintWriter();
    PrintWriter(const PrintWriter&) = delete;
    PrintWriter& operator=(const PrintWriter&) = delete;

    // Writes length bytes from bytes + offset; throws Exception "timeout" after 60
    // seconds (timeoutSeconds) without progress; other failures only end the write (debug category
    // "PrintWriter::write").
    void write(const char* bytes, int offset, int length);
    void print(const char* text);
    void print(const String& text);
    void print(const StringBuffer& text);
    // Hands the descriptor to the caller and deletes this writer.
    int release();

    static const int WriteTimeoutSeconds = 60;

private:
    int fd_;
    int timeoutSeconds_;
};
