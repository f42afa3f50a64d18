// Runs an external program as a child process: builds its argument list, starts it
// with its standard streams on pipes, reads its output line by line, feeds or reads
// raw data, collects its exit status and stops it on request.
//
// The child gets only its three standard streams: every other descriptor of the
// server (listening socket, connections, pipes of other children) is closed in it,
// and its signal mask and dispositions are reset to the defaults. It leads a process
// group of its own and is counted in RunningChildren while it runs. Outside the trace
// mode the child is started with posix_spawn, so the server's memory is not copied.
//
// A Process belongs to the thread that runs it; nothing in it is shared. Destroying a
// Process whose child still runs kills the child (SIGKILL; a helper of other rights
// gets the cancel file instead) and reaps it.
#pragma once

#include "foundation/String.h"

#include <cstdio>
#include <string>
#include <sys/types.h>

class LineReader;

class Process {
public:
    static constexpr int MaxArgs = 256; // argv entries including the program and the end
    static constexpr int MaxArgLength = 1023; // longer formatted arguments are cut
    // Exit statuses of a child that could not be started.
    static constexpr int ExecFailed = 128;
    static constexpr int ChdirFailed = 129;
    // result values that are not exit codes.
    static constexpr int SignalBase = 1000; // 1000 + signal number
    static constexpr int Stopped = 257;
    static constexpr int WaitFailed = 256;

    // argv := [program]; nothing started.
    explicit Process(const char* program);
    virtual ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Appends the printf-style formatted text (cut to 1023 characters). With 255
    // entries present (254 arguments after the program) throws new Exception
    // "Process::addArg: to many args".
    void addArg(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // As above with the text of tmp, which is freed (String::free) in every case.
    void addArg(String& tmp);
    // Appends a file-system path as pathArgument() gives it.
    void addPathArg(const std::string& path);
    // path as an argument that no tool reads as an option: a relative path gets "./"
    // before it, an absolute one stays as it is.
    static std::string pathArgument(const std::string& path);

    // The child reads its standard input from fd instead of a new pipe. fd stays the
    // caller's: a duplicate is kept and closed after start. Throws new Exception
    // "outPipe failed" when it cannot be duplicated.
    void setInput(int fd);
    // With a path and a log level above 9: creates the path's directories and keeps a
    // copy of every output line in that file. Otherwise no copy.
    void setOutputCopy(const char* path);
    // Logs the program and every argument at level 4.
    void logCommandLine() const;

    // Starts the child, in workingDir when given; with separateStderr its standard
    // error gets a pipe of its own and the line reader reads that pipe (standard
    // output is then read with readOutput), else standard error goes with standard
    // output into the line reader. Throws new Exception "outPipe failed",
    // "inPipe failed", "errPipe failed" or "fork failed". A working directory or
    // program that cannot be used shows only as result 129 or 128 and no output.
    void start(const char* workingDir = nullptr, bool separateStderr = false);

    // The next output line (see LineReader for the rules), valid until the next call;
    // null at the end of the output. Copies the line to the output copy and logs it
    // at level 5 as "S" + pid (five digits) + " " + line. Throws new Exception
    // "timeout" when no byte arrives for timeoutSeconds (> 0), or when the deadline
    // (setDeadline) has passed. Subclasses interpret the lines.
    virtual const char* readLine(int timeoutSeconds);
    // True when readLine would return a buffered line without reading (see
    // LineReader::hasLine); false before start and after the reader ended.
    bool hasBufferedLine() const;
    // The descriptor the line reader reads (standard output, or standard error when it
    // was kept apart); -1 when none. For a caller that waits on it beside others.
    int getLineFd() const;
    // The byte count of the line readLine returned last.
    int lineLength() const { return lineLength_; }

    // start() with standard error merged, read every line without a time limit (but
    // within the deadline), then getResult().
    int run();
    // The exit status: 0-255 the exit code, 1000 + signal, 257 stopped, 256 waiting
    // failed; -1 before start. Waits for the child (and ends the line reader). With a
    // deadline set, a child still alive at the deadline is killed (result 1009).
    int getResult();
    // SIGTERM to a running child, then getResult(); a child still running 3 seconds
    // later is killed (result 1009).
    int terminate();
    // Stop request to a running child: SIGTERM, or, when it may not be signalled (it
    // runs with other rights), the empty file "/tmp/Pyxcancel-" + pid, which the
    // helper programs watch. Does not wait. The file is removed once the child has
    // been collected, so that a later child with the same pid is not stopped by it.
    void cancel();

    // A request from elsewhere to stop the child at once: while fd (not owned) is not
    // -1, readLine also watches fd, and when it becomes readable stops the child
    // (cancel(), then getResult() with terminate()'s grace time) and throws new
    // Exception message. stopOn(-1, ...) stops watching (a step that must not be cut
    // short, such as a fixation). Lines already buffered are read first.
    void stopOn(int fd, const char* message);

    // Writes up to count bytes to the child's standard input without blocking;
    // returns the number written (0 when the pipe is full), -1 when the child's
    // input is closed or gone.
    int writeInput(const char* bytes, int count);
    // Closes the server's end of the child's standard input (the child sees the end).
    void closeInput();
    // Reads what the child's standard output holds, without blocking: the count,
    // 0 at the end, -1 when nothing is ready.
    int readOutput(char* buffer, int size);
    // Waits until standard output is readable (or ended), standard input writable, or
    // (with separateStderr) the line reader's pipe readable; timeoutMillis < 0 waits
    // without limit. Returns the ready set: ReadyOutput | ReadyInput | ReadyLines, 0 on
    // time-out.
    enum { ReadyOutput = 1, ReadyInput = 2, ReadyLines = 4 };
    int waitIO(int timeoutMillis = -1);

    // Limits the whole run: readLine throws "timeout" and getResult kills the child
    // once `seconds` have passed since this call (the checks use it against tools that
    // hang or flood their output). 0 removes the limit.
    void setDeadline(int seconds);

    pid_t getPid() const { return pid_; }
    int getArgCount() const { return argc_; }
    const char* getArg(int i) const { return i >= 0 && i < argc_ ? argv_[i] : nullptr; }
    const char* getProgram() const { return argv_[0]; }
    // The server's end of the child's standard output (for piping it into another
    // Process with setInput); -1 when none.
    int getOutputFd() const { return inPipe_[0]; }
    // The server's end of the child's standard error when it was kept apart (start with
    // separateStderr), for a caller that waits on it beside other pipes and reads it
    // itself; -1 when none.
    int getErrorFd() const { return errPipe_[0]; }
    // True while a started child has not been collected.
    bool isRunning() const { return pid_ > 0 && result_ < 0; }

    // The path of the cancel file for pid.
    static String* cancelFileName(pid_t pid);

protected:
    int decodeStatus(int status) const;

private:
    void appendArg(const char* text);
    void startSpawn(const char* workingDir, bool separateStderr);
    void startFork(const char* workingDir, bool separateStderr, const char* logDir);
    void closeFd(int& fd);
    // Creates the cancel file (true when it is there now).
    bool writeCancelFile();
    // After the child was collected: removes a cancel file this Process made.
    void removeCancelFile();
    // SIGKILL, or the cancel file for a child that may not be signalled.
    void forceStop();
    bool deadlinePassed() const;
    int secondsToDeadline() const;

    int argc_;
    char* argv_[MaxArgs];
    pid_t pid_ = -1;
    int result_ = -1;
    int outPipe_[2] = {-1, -1}; // child's standard input
    int inPipe_[2] = {-1, -1}; // child's standard output
    int errPipe_[2] = {-1, -1}; // child's standard error when kept apart
    LineReader* reader_ = nullptr;
    FILE* outputCopy_ = nullptr;
    int lineLength_ = 0;
    long long deadlineMillis_ = 0; // monotonic clock; 0 none
    bool cancelFileMade_ = false;
    int stopFd_ = -1;
    std::string stopMessage_;
};
