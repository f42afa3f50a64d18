// Small system helpers: directory creation, waiting for and discarding input.
#pragma once

#include <cstdint>
#include <cstdio>

// For each "/" after the first character, creates the directory named by the text
// before it (mode 0700), ignoring failures; the last component is not created.
void makeDirectories(const char* path);
// Waits until the stream's descriptor is readable or seconds pass (select, resumed
// after EINTR): 1 when ready, 0 on time-out, -1 on error (closed or bad descriptor).
int waitForInput(FILE* stream, int seconds);
// Reads and discards n bytes in chunks of at most 16384, stopping at end of file.
// Returns the number of bytes discarded.
int64_t skipInput(FILE* stream, int64_t n);
// The kernel's id of the calling thread (what the log prints after " T").
int currentThreadId();
