// Runs a helper program as a child and collects its output.
#include "ProgramRun.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Forks children for the helper tests, optionally switches them to another user, and executes a
// program in them. run() does it all in one call: it gathers both output streams until they end or
// the deadline passes, then reaps the child. start(), readLine() and wait() split that up for
// tests that talk to a running program, and the caller then owns the pipe and the child. Failures
// in the child before the program starts show as exit status 126 or 127.
void becomeUser(uid_t user)
{
    if (user == ProgramRun::SAME_USER)
        return;
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. The user number serves as group number too.
    if (setgroups(0, nullptr) != 0 || setgid(gid_t(user)) != 0 || setuid(user) != 0)
        _exit(126);
}

[[noreturn]] void execArgv(const std::vector<std::string>& argv)
{
    // The pointers refer to the strings in argv, which stay alive until execv replaces the
    // process.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path. It returns only on failure, which the
    // exit status 127 then reports.
    execv(args[0], args.data());
    _exit(127);
}

} // namespace

ProgramResult ProgramRun::run(
    const std::vector<std::string>& argv, uid_t asUser, int timeoutSeconds)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        becomeUser(asUser);
        execArgv(argv);
    }
    // The parent has to close its copies of the write ends, or the reads below would not see the
    // end of output when the child exits.
    close(out[1]);
    close(err[1]);
    ProgramResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // Both pipes are watched together; reading one to its end first could leave the child blocked
    // on the other once that is full.
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // Worked out anew each round, so the limit covers the whole run and not each silence.
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                           .count());
        if (left <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, left) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts as well: a child that closes its end without further data may raise
            // just that, and the read then returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other pipe can go on alone.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, size_t(n));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    // Reaps the child in each case, also after the kill above.
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

pid_t ProgramRun::start(const std::vector<std::string>& argv, int& outFd)
{
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        // Standard output alone is redirected; error output still goes where the test program's
        // own goes.
        dup2(out[1], 1);
        close(out[0]);
        execArgv(argv);
    }
    close(out[1]);
    outFd = out[0];
    return pid;
}

int ProgramRun::wait(pid_t pid, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The blocking waitpid after the kill collects the child so that no zombie remains.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ProgramRun::readLine(int fd, std::string& line, int timeoutMs)
{
    line.clear();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                           .count());
        if (left <= 0)
            return false;
        struct pollfd p = {fd, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the top, where the remaining time
        // decides.
        if (poll(&p, 1, left) <= 0)
            continue;
        char c;
        // Reading byte by byte leaves everything after the newline in the pipe for the next call.
        // On end of input, line keeps the partial text.
        if (read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

pid_t ProgramRun::sleeper(uid_t asUser)
{
    pid_t pid = fork();
    if (pid == 0) {
        becomeUser(asUser);
        // Limits the sleep to about ten minutes, so a child that nobody kills still ends by
        // itself.
        for (int i = 0; i < 600; ++i)
            sleep(1);
        // _exit keeps the child from running the test program's exit handlers or flushing its
        // copied stream buffers.
        _exit(0);
    }
    return pid;
}

std::string ProgramRun::installCopy(const std::string& program, const std::string& dir, mode_t mode)
{
    // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    std::string name = program.substr(program.rfind('/') + 1);
    std::string copy = dir + "/" + name;
    int in = ::open(program.c_str(), O_RDONLY);
    int outFd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0700);
    if (in < 0 || outFd < 0)
        throw std::runtime_error("cannot copy " + program);
    char buffer[65536];
    ssize_t n;
    while ((n = read(in, buffer, sizeof buffer)) > 0)
        if (write(outFd, buffer, size_t(n)) != n)
            throw std::runtime_error("cannot copy " + program);
    close(in);
    // Must be closed before the copy is run, since Linux refuses to execute a file that is open
    // for writing.
    close(outFd);
    // chown comes first because a change of owner can clear the set-user-id bit that chmod sets.
    if (chown(copy.c_str(), 0, 0) != 0 || chmod(copy.c_str(), mode) != 0)
        throw std::runtime_error("cannot set mode of " + copy);
    return copy;
}

std::string ProgramRun::lastLine(const std::string& text)
{
    std::string t = text;
    // Trailing newlines go first, so "a\nb\n\n" gives "b" and not an empty line.
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}
