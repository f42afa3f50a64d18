// Small system helpers: directory creation, waiting for and discarding input, writing
// and reading whole files, replacing a file through a new one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct pollfd;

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
// poll on one descriptor for at most limitMillis; an interrupted wait resumes with
// the time that is left. Returns what poll returns (errno set when -1).
int pollResumed(struct pollfd* p, int64_t limitMillis);
// One write of fd that cannot raise SIGPIPE in this thread: the count written, or -1
// with errno (EPIPE when the reader has gone, EAGAIN on a full non-blocking pipe).
// Interrupted writes are resumed.
int writeNoSigpipe(int fd, const char* bytes, int count);
// Writes the n bytes to fd, resuming interrupted and short writes. Returns how many
// were written: n, or fewer when a write failed, errno then saying why (ENOSPC for a
// write that took nothing).
size_t writeAll(int fd, const char* bytes, size_t n);
// Appends what fd holds from its offset to its end to text, resuming interrupted
// reads. False, errno set, when a read fails: text then holds what came before.
bool readAll(int fd, std::string& text);
// The whole file at path as text (emptied first). False when it cannot be opened or a
// read fails.
bool readWholeFile(const char* path, std::string& text);

// The steps of replaceThroughNewFile.
enum class ReplaceStep { Done, Write, Flush, Close, Rename };
// The last steps of replacing the whole content of path through a new file beside it:
// writes text into fd (the new file newPath, open for writing, made by the caller),
// with sync flushes it to the disc, closes fd and renames newPath over path, so that a
// reader finds the old content or the new one, never a part. fd is closed either way.
// On a failure newPath is removed and the step that failed is returned, errno as that
// step left it; Done when path holds text.
ReplaceStep replaceThroughNewFile(
    int fd, const char* newPath, const char* path, const std::string& text, bool sync);
