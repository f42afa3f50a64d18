// Runs the mail program directly (no shell) with the text on its standard input.
#include "accounts/Mailer.h"

#include "foundation/Log.h"
#include "foundation/String.h"
#include "foundation/Thread.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char DefaultMailProgram[] = "/usr/bin/mail";

using Clock = std::chrono::steady_clock;

int millisLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Writes text to the non-blocking pipe fd until all is written, the program has gone
// (its exit status tells) or the deadline has passed. False only at the deadline.
bool writeAll(int fd, const char* text, size_t n, Clock::time_point deadline)
{
    while (n > 0) {
        ssize_t w = write(fd, text, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return true;
            struct pollfd p = {fd, POLLOUT, 0};
            int left = millisLeft(deadline);
            if (left == 0 || poll(&p, 1, left) == 0)
                return false;
            continue;
        }
        text += w;
        n -= size_t(w);
    }
    return true;
}

// Waits for pid until the deadline; kills it when the deadline passes. True with its
// status when it ended by itself.
bool waitUntil(pid_t pid, int& status, Clock::time_point deadline)
{
    int pidFd = int(syscall(SYS_pidfd_open, pid, 0));
    bool ended = true;
    if (pidFd >= 0) {
        struct pollfd p = {pidFd, POLLIN, 0};
        for (;;) {
            int left = millisLeft(deadline);
            int r = left > 0 ? poll(&p, 1, left) : 0;
            if (r < 0 && errno == EINTR)
                continue;
            ended = r != 0;
            break;
        }
        close(pidFd);
    }
    if (!ended)
        kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return ended;
}

// One mail on its own thread; the thread deletes it.
class MailThread : public Thread {
public:
    MailThread(const std::string& subject, const std::string& address, const std::string& text,
        const std::string& what)
        : subject_(subject), address_(address), text_(text), what_(what)
    {
    }
    void run() override
    {
        if (!Mailer::send(subject_.c_str(), address_.c_str(), text_.c_str()))
            Log::instance().log(1,
                String::EMPTY + "cannot mail " + what_.c_str() + " to " + address_.c_str() +
                    " through " + Mailer::program());
    }

private:
    std::string subject_, address_, text_, what_;
};

} // namespace

void Mailer::sendInBackground(const std::string& subject, const std::string& address,
    const std::string& text, const std::string& what)
{
    MailThread* thread = new MailThread(subject, address, text, what);
    if (!thread->start()) {
        delete thread;
        Log::instance().log(1,
            String::EMPTY + "cannot mail " + what.c_str() + " to " + address.c_str() +
                ": no thread for the mail program");
    }
}

const char* Mailer::program()
{
    const char* p = getenv("PYX_MAIL");
    return p && *p ? p : DefaultMailProgram;
}

bool Mailer::send(const char* subject, const char* address, const char* text, int timeLimitMillis)
{
    if (!address || !*address || address[0] == '-')
        return false;
    // A line end in the address would let it write further mail headers.
    for (const char* p = address; *p; p++)
        if ((unsigned char)*p < 32 || *p == 127)
            return false;
    const char* prog = program();
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    const char* argv[] = {prog, "-s", subject ? subject : "", address, nullptr};

    pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec (other threads may hold locks).
        dup2(pipeFds[0], 0);
        // The listening socket and the other connections must not reach the program.
        if (close_range(3, ~0U, 0) != 0)
            for (int fd = 3; fd < 1024; fd++)
                close(fd);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(prog, const_cast<char* const*>(argv));
        _exit(127);
    }
    close(pipeFds[0]);
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeLimitMillis);
    fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
    // A program that ends without reading its input must not raise SIGPIPE in this
    // process: block it on this thread for the write and swallow a pending one.
    sigset_t pipeSet, oldSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
    bool inTime = !text || writeAll(pipeFds[1], text, strlen(text), deadline);
    close(pipeFds[1]);
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
    int status = 0;
    if (!inTime)
        deadline = Clock::now(); // kill it now: it neither read its input nor ended
    if (!waitUntil(pid, status, deadline))
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
