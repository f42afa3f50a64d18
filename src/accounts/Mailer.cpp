// Runs the mail program directly (no shell) with the text on its standard input.
#include "accounts/Mailer.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char DefaultMailProgram[] = "/usr/bin/mail";

void writeAll(int fd, const char* text, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, text, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return; // the program went away; its exit status tells
        }
        text += w;
        n -= size_t(w);
    }
}

} // namespace

const char* Mailer::program()
{
    const char* p = getenv("PYX_MAIL");
    return p && *p ? p : DefaultMailProgram;
}

bool Mailer::send(const char* subject, const char* address, const char* text)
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
    // A program that ends without reading its input must not raise SIGPIPE in this
    // process: block it on this thread for the write and swallow a pending one.
    sigset_t pipeSet, oldSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
    if (text)
        writeAll(pipeFds[1], text, strlen(text));
    close(pipeFds[1]);
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
