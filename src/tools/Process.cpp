// The process runner: child processes on pipes, their output lines and exit status.
#include "tools/Process.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/MonotonicClock.h"
#include "foundation/SystemHelpers.h"
#include "tools/LineReader.h"
#include "tools/RunningChildren.h"
#include "tools/ToolSettings.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The level of the copy of every output line in the log.
const int ToolOutputLevel = 5;
// The level above which setOutputCopy keeps a copy of the output.
const int OutputCopyMinLevel = 10;
// How often getResult looks at a child while it waits against a deadline.
const int ReapPollMillis = 10;
// How long terminate waits for a child to end on SIGTERM before it kills it.
const int TerminateGraceMillis = 3000;

bool makePipe(int fds[2])
{
    // Close-on-exec, so that a child started by another thread at the same moment
    // cannot inherit this pipe.
    return pipe2(fds, O_CLOEXEC) == 0;
}

// For the forked child of the trace mode: only async-signal-safe calls from here on.
void traceStep(int fd, const char* text)
{
    if (fd >= 0) {
        ssize_t ignored = write(fd, text, strlen(text));
        (void)ignored;
    }
}

// Decimal text of n into out (async-signal-safe); returns the length.
int formatDecimal(char* out, long n)
{
    char digits[24];
    int k = 0;
    bool negative = n < 0;
    unsigned long u = negative ? -(unsigned long)n : (unsigned long)n;
    do {
        digits[k++] = (char)('0' + u % 10);
        u /= 10;
    } while (u != 0);
    int len = 0;
    if (negative)
        out[len++] = '-';
    while (k > 0)
        out[len++] = digits[--k];
    out[len] = 0;
    return len;
}

void resetSignals()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; sig++)
        sigaction(sig, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

} // namespace

Process::Process(const char* program) : argc_(0)
{
    for (int i = 0; i < MaxArgs; i++)
        argv_[i] = nullptr;
    appendArg(program ? program : "");
}

Process::~Process()
{
    if (isRunning()) {
        forceStop();
        int status = 0;
        pid_t r;
        do
            r = waitpid(pid_, &status, 0);
        while (r < 0 && errno == EINTR);
        result_ = r == pid_ ? decodeStatus(status) : WaitFailed;
        RunningChildren::remove(pid_);
    }
    removeCancelFile();
    Log::instance().debug("Process", "~Process() %s %d result = %d", argv_[0], (int)pid_, result_);
    if (outputCopy_)
        fclose(outputCopy_);
    delete reader_;
    for (int i = 0; i < argc_; i++)
        free(argv_[i]);
    closeFd(outPipe_[0]);
    closeFd(outPipe_[1]);
    closeFd(inPipe_[0]);
    closeFd(inPipe_[1]);
    closeFd(errPipe_[0]);
    closeFd(errPipe_[1]);
}

void Process::closeFd(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

void Process::appendArg(const char* text)
{
    // The last entry stays null: the end of argv for exec.
    if (argc_ >= MaxArgs - 1)
        throw new Exception("Process::addArg: to many args");
    argv_[argc_++] = strdup(text);
}

void Process::addArg(const char* format, ...)
{
    char text[MaxArgLength + 1];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    appendArg(text);
}

void Process::addArg(String& tmp)
{
    char text[MaxArgLength + 1];
    snprintf(text, sizeof text, "%s", tmp.cText());
    String::free(tmp);
    appendArg(text);
}

void Process::addPathArg(const std::string& path)
{
    addArg("%s", pathArgument(path).c_str());
}

std::string Process::pathArgument(const std::string& path)
{
    return !path.empty() && path[0] == '/' ? path : "./" + path;
}

void Process::setInput(int fd)
{
    closeFd(outPipe_[0]);
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        throw new Exception("outPipe failed");
    outPipe_[0] = copy;
}

void Process::setOutputCopy(const char* path)
{
    if (outputCopy_) {
        fclose(outputCopy_);
        outputCopy_ = nullptr;
    }
    if (path == nullptr || *path == 0 || Log::instance().getLogLevel() < OutputCopyMinLevel)
        return;
    makeDirectories(path);
    outputCopy_ = fopen(path, "we");
}

void Process::logCommandLine() const
{
    Log& log = Log::instance();
    log.log(4, String::EMPTY + "Process: \"" + argv_[0] + "\"");
    for (int i = 1; i < argc_; i++)
        log.log(4, String::EMPTY + "      " + (i < 10 ? " " : "") + i + ": \"" + argv_[i] + "\"");
}

void Process::start(const char* workingDir, bool separateStderr)
{
    if (pid_ > 0 || result_ >= 0)
        throw new Exception("fork failed"); // one child per Process
    bool ownInput = outPipe_[0] < 0;
    if (ownInput && !makePipe(outPipe_))
        throw new Exception("outPipe failed");
    if (!makePipe(inPipe_))
        throw new Exception("inPipe failed");
    if (separateStderr && !makePipe(errPipe_))
        throw new Exception("errPipe failed");

    Log& log = Log::instance();
    if (ToolSettings::traceProcessStart()) {
        String logDir = ToolSettings::getLogDir();
        startFork(workingDir, separateStderr, logDir.cText());
    } else {
        startSpawn(workingDir, separateStderr);
    }

    if (pid_ > 0)
        RunningChildren::add(pid_);
    log.debug("Process", "start() %s %d", argv_[0], (int)pid_);
    closeFd(outPipe_[0]);
    closeFd(inPipe_[1]);
    closeFd(errPipe_[1]);
    reader_ = new LineReader(separateStderr ? errPipe_[0] : inPipe_[0]);
    reader_->setStopFd(stopFd_);
}

void Process::startSpawn(const char* workingDir, bool separateStderr)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);

    // dup2 onto 0, 1, 2 clears close-on-exec of the copies; the originals (all
    // above 2) go with everything else above 2.
    posix_spawn_file_actions_adddup2(&actions, outPipe_[0], 0);
    posix_spawn_file_actions_adddup2(&actions, inPipe_[1], 1);
    posix_spawn_file_actions_adddup2(&actions, separateStderr ? errPipe_[1] : inPipe_[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (workingDir && *workingDir)
        posix_spawn_file_actions_addchdir_np(&actions, workingDir);

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // A group of its own: signals for the server do not reach it (RunningChildren).
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    int rc;
    if (strchr(argv_[0], '/'))
        rc = posix_spawn(&pid, argv_[0], &actions, &attr, argv_, environ);
    else
        rc = posix_spawnp(&pid, argv_[0], &actions, &attr, argv_, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);

    if (rc == 0) {
        pid_ = pid;
        return;
    }
    if (rc == EAGAIN || rc == ENOMEM)
        throw new Exception("fork failed");
    // The child could not change to its directory or run its program. It has already
    // ended (posix_spawn reaped it); what the caller sees is the status a forked child
    // would have ended with, and no output.
    struct stat st;
    bool badDir = workingDir && *workingDir &&
        (stat(workingDir, &st) != 0 || !S_ISDIR(st.st_mode) || access(workingDir, X_OK) != 0);
    result_ = badDir ? ChdirFailed : ExecFailed;
}

void Process::startFork(const char* workingDir, bool separateStderr, const char* logDir)
{
    // The trace file path and its directories are prepared before the fork: the child
    // of a threaded program may only make async-signal-safe calls.
    char tracePath[1100];
    int baseLength = snprintf(tracePath, sizeof tracePath - 24, "%s/childs/", logDir ? logDir : "");
    if (baseLength < 0 || baseLength >= (int)sizeof tracePath - 24)
        baseLength = 0;
    makeDirectories(tracePath);
    int in = outPipe_[0], out = inPipe_[1], err = separateStderr ? errPipe_[1] : inPipe_[1];

    pid_t pid = fork();
    if (pid < 0)
        throw new Exception("fork failed");
    if (pid == 0) {
        setpgid(0, 0);
        int trace = -1;
        if (baseLength > 0) {
            formatDecimal(tracePath + baseLength, (long)getpid());
            trace = open(tracePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        }
        traceStep(trace, "1\n");
        // Descriptors 0-2 may themselves be pipe ends of this child when the server
        // runs with closed standard streams; move the three ends above 2 first.
        int in2 = fcntl(in, F_DUPFD_CLOEXEC, 3);
        int out2 = fcntl(out, F_DUPFD_CLOEXEC, 3);
        int err2 = fcntl(err, F_DUPFD_CLOEXEC, 3);
        dup2(in2, 0);
        dup2(out2, 1);
        dup2(err2, 2);
        traceStep(trace, "2\n");
        if (trace >= 0 && trace < 3)
            trace = -1;
        // Close every descriptor above 2 except the trace file, which closes on exec.
        if (trace >= 3) {
            if (trace > 3)
                close_range(3, trace - 1, 0);
            close_range(trace + 1, ~0U, 0);
        } else {
            close_range(3, ~0U, 0);
        }
        traceStep(trace, "3\n");
        resetSignals();
        if (workingDir && *workingDir && chdir(workingDir) != 0)
            _exit(ChdirFailed);
        traceStep(trace, "4\n");
        if (strchr(argv_[0], '/'))
            execve(argv_[0], argv_, environ);
        else
            execvp(argv_[0], argv_);
        traceStep(trace, "5\n");
        _exit(ExecFailed);
    }
    // Both sides, so that the group exists whichever runs first.
    setpgid(pid, pid);
    pid_ = pid;
}

void Process::setDeadline(int seconds)
{
    deadlineMillis_ = seconds > 0 ? monotonicMillis() + (long long)seconds * 1000 : 0;
}

bool Process::deadlinePassed() const
{
    return deadlineMillis_ != 0 && monotonicMillis() >= deadlineMillis_;
}

int Process::secondsToDeadline() const
{
    if (deadlineMillis_ == 0)
        return 0;
    long long left = deadlineMillis_ - monotonicMillis();
    return left <= 0 ? 1 : (int)((left + 999) / 1000);
}

const char* Process::readLine(int timeoutSeconds)
{
    lineLength_ = 0;
    if (reader_ == nullptr)
        return nullptr;
    if (deadlineMillis_ != 0) {
        if (deadlinePassed())
            throw new Exception("timeout");
        int left = secondsToDeadline();
        if (timeoutSeconds <= 0 || timeoutSeconds > left)
            timeoutSeconds = left;
    }
    int length = 0;
    const char* line = reader_->next(timeoutSeconds, &length);
    if (line == nullptr && reader_->stopped()) {
        Log::instance().log(3, String::EMPTY + "stopping " + argv_[0] + " " + (int)pid_);
        cancel();
        long long grace = monotonicMillis() + TerminateGraceMillis;
        if (deadlineMillis_ == 0 || deadlineMillis_ > grace)
            deadlineMillis_ = grace;
        getResult();
        throw new Exception("%s", stopMessage_.c_str());
    }
    if (line == nullptr)
        return nullptr;
    lineLength_ = length;
    if (outputCopy_) {
        fwrite(line, 1, length, outputCopy_);
        fputc('\n', outputCopy_);
        fflush(outputCopy_);
    }
    // A write log has millions of lines: build the log text only when it is written.
    Log& log = Log::instance();
    if (log.accepts(ToolOutputLevel)) {
        char prefix[32];
        snprintf(prefix, sizeof prefix, "S%05d ", (int)pid_);
        log.log(ToolOutputLevel, String::EMPTY + prefix + line);
    }
    return line;
}

bool Process::hasBufferedLine() const
{
    return reader_ != nullptr && reader_->hasLine();
}

int Process::getLineFd() const
{
    if (reader_ == nullptr)
        return -1;
    return errPipe_[0] >= 0 ? errPipe_[0] : inPipe_[0];
}

int Process::run()
{
    start(nullptr, false);
    while (readLine(0) != nullptr) {
    }
    return getResult();
}

int Process::decodeStatus(int status) const
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return SignalBase + WTERMSIG(status);
    if (WIFSTOPPED(status))
        return Stopped;
    return WaitFailed;
}

int Process::getResult()
{
    Log::instance().debug("Process", "getResult() %d %d", (int)pid_, result_);
    if (pid_ <= 0 || result_ >= 0)
        return result_;
    delete reader_;
    reader_ = nullptr;
    int status = 0;
    pid_t r;
    if (deadlineMillis_ == 0) {
        do
            r = waitpid(pid_, &status, 0);
        while (r < 0 && errno == EINTR);
    } else {
        // A child may close its output and go on running; the deadline bounds the wait.
        for (;;) {
            r = waitpid(pid_, &status, WNOHANG);
            if (r < 0 && errno == EINTR)
                continue;
            if (r != 0)
                break;
            if (deadlinePassed()) {
                forceStop();
                do
                    r = waitpid(pid_, &status, 0);
                while (r < 0 && errno == EINTR);
                break;
            }
            struct timespec pause = {0, ReapPollMillis * 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
    result_ = r == pid_ ? decodeStatus(status) : WaitFailed;
    RunningChildren::remove(pid_);
    removeCancelFile();
    return result_;
}

int Process::terminate()
{
    if (isRunning()) {
        kill(pid_, SIGTERM);
        // A child blocked in a write to a pipe that nobody reads any more (a decoder
        // whose client went away) never finishes its SIGTERM handler; after a grace time
        // getResult kills it, so terminate cannot hang.
        long long grace = monotonicMillis() + TerminateGraceMillis;
        if (deadlineMillis_ == 0 || deadlineMillis_ > grace)
            deadlineMillis_ = grace;
    }
    return getResult();
}

void Process::stopOn(int fd, const char* message)
{
    stopFd_ = fd;
    stopMessage_ = message ? message : "";
    if (reader_)
        reader_->setStopFd(fd);
}

String* Process::cancelFileName(pid_t pid)
{
    String* name = new String("/tmp/Pyxcancel-");
    name->append((int)pid);
    return name;
}

void Process::cancel()
{
    if (!isRunning())
        return;
    Log& log = Log::instance();
    log.log(5, String::EMPTY + "kill " + (int)pid_);
    int rc = kill(pid_, SIGTERM);
    int error = errno;
    log.log(5, String::EMPTY + "kill " + (int)pid_ + " = " + rc);
    if (rc == 0)
        return;
    log.log(5, String::EMPTY + "kill " + error + " " + strerror(error));
    writeCancelFile();
}

bool Process::writeCancelFile()
{
    // Never follow a link planted under that name in the shared /tmp: the file is only
    // a flag, and one that exists already says the same.
    String* name = cancelFileName(pid_);
    int fd = open(name->cText(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool there = fd >= 0 || errno == EEXIST;
    if (fd >= 0) {
        close(fd);
        cancelFileMade_ = true;
    }
    delete name;
    return there;
}

void Process::removeCancelFile()
{
    if (!cancelFileMade_)
        return;
    String* name = cancelFileName(pid_);
    unlink(name->cText());
    delete name;
    cancelFileMade_ = false;
}

void Process::forceStop()
{
    // A helper running with other rights cannot be killed; it stops on the cancel
    // file soon after it appears.
    if (kill(pid_, SIGKILL) != 0 && errno == EPERM)
        writeCancelFile();
}

static void setNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int Process::writeInput(const char* bytes, int count)
{
    if (outPipe_[1] < 0)
        return -1;
    setNonBlocking(outPipe_[1]);
    // A child that has gone makes the write raise SIGPIPE; keep it from this thread
    // (and from a process without a handler) and report -1 instead.
    int n = writeNoSigpipe(outPipe_[1], bytes, count);
    if (n >= 0)
        return n;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

void Process::closeInput()
{
    closeFd(outPipe_[1]);
}

int Process::readOutput(char* buffer, int size)
{
    if (inPipe_[0] < 0)
        return 0;
    setNonBlocking(inPipe_[0]);
    ssize_t n;
    do
        n = read(inPipe_[0], buffer, size);
    while (n < 0 && errno == EINTR);
    if (n >= 0)
        return (int)n;
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
}

int Process::waitIO(int timeoutMillis)
{
    struct pollfd p[3];
    int which[3];
    int n = 0;
    if (inPipe_[0] >= 0) {
        p[n] = {inPipe_[0], POLLIN, 0};
        which[n++] = ReadyOutput;
    }
    if (outPipe_[1] >= 0) {
        p[n] = {outPipe_[1], POLLOUT, 0};
        which[n++] = ReadyInput;
    }
    if (reader_ != nullptr && errPipe_[0] >= 0 && !reader_->atEnd()) {
        p[n] = {errPipe_[0], POLLIN, 0};
        which[n++] = ReadyLines;
    }
    if (n == 0)
        return 0;
    int r;
    do
        r = poll(p, n, timeoutMillis);
    while (r < 0 && errno == EINTR);
    int ready = 0;
    for (int i = 0; r > 0 && i < n; i++)
        if (p[i].revents != 0)
            ready |= which[i];
    return ready;
}
