// Signal handlers and the thread that does their logging and acting.
#include "server/SignalHandlers.h"

#include "foundation/Log.h"
#include "foundation/Thread.h"
#include "jobs/UsageRecords.h"
#include "server/OrderlyStop.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<pid_t> mainPid{0};
// Write end for the handlers, read end for the signal thread; -1 when not running.
std::atomic<int> signalPipeWrite{-1};

struct SignalEntry {
    int signo;
    void (*handler)(int);
};

void dieNow(const char* text)
{
    // If the log's mutex is held by a thread stopped here, the default action of
    // SIGALRM still ends the process.
    alarm(SignalHandlers::DyingLogSeconds);
    Log::instance().log(1, text);
    _exit(0);
}

void act(int signo)
{
    switch (signo) {
    case SIGHUP:
        Log::instance().log(1, "sigHupHandler: reopening the log file");
        Log::instance().reopen();
        UsageRecords::instance().reopenFiles();
        break;
    case SIGPIPE:
        Log::instance().log(5, "sigPipeHandler: broken pipe");
        break;
    case SIGTERM:
        // The first lets the discs being written finish; the second does not wait.
        if (!OrderlyStop::requested()) {
            Log::instance().log(1, "sigTermHandler: preparing for termination");
            OrderlyStop::request();
        } else {
            Log::instance().log(1, "sigTermHandler: a second SIGTERM");
            OrderlyStop::now();
        }
        break;
    case SIGINT:
        Log::instance().log(1, "sigIntHandler: stopping at once");
        OrderlyStop::now();
    default:
        break;
    }
}

// Hands signo to the signal thread; false when there is none.
bool deferred(int signo)
{
    int fd = signalPipeWrite.load();
    if (fd < 0)
        return false;
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(signo);
    ssize_t w = write(fd, &b, 1);
    errno = saved;
    return w == 1;
}

void sigAbrtHandler(int)
{
    dieNow("sigAbrtHandler: preparing for termination");
}
void sigBusHandler(int)
{
    dieNow("sigBusHandler: preparing for termination");
}
void sigSegvHandler(int)
{
    dieNow("sigSegvHandler: preparing for termination");
}

void sigHupHandler(int signo)
{
    if (!deferred(signo))
        Log::instance().requestReopen();
}

void sigPipeHandler(int signo)
{
    // Nothing else to do: the failed write reports EPIPE to its caller.
    deferred(signo);
}

void sigTermHandler(int signo)
{
    if (getpid() != mainPid.load())
        dieNow("sigTermHandler: not main thread");
    if (!deferred(signo))
        dieNow("sigTermHandler: preparing for termination");
}

void sigIntHandler(int signo)
{
    if (getpid() != mainPid.load())
        dieNow("sigIntHandler: not main thread");
    if (!deferred(signo))
        dieNow("sigIntHandler: stopping at once");
}

const SignalEntry Handlers[] = {
    {SIGABRT, sigAbrtHandler},
    {SIGBUS, sigBusHandler},
    {SIGHUP, sigHupHandler},
    {SIGPIPE, sigPipeHandler},
    {SIGSEGV, sigSegvHandler},
    {SIGTERM, sigTermHandler},
    {SIGINT, sigIntHandler},
};

class SignalThread : public Thread {
public:
    explicit SignalThread(int readFd) : readFd_(readFd) { }
    void run() override
    {
        for (;;) {
            unsigned char b;
            ssize_t n = read(readFd_, &b, 1);
            if (n == 1)
                act(b);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return;
        }
    }

private:
    int readFd_;
};

} // namespace

void SignalHandlers::setMainPid(pid_t pid)
{
    mainPid.store(pid);
}

pid_t SignalHandlers::getMainPid()
{
    return mainPid.load();
}

bool SignalHandlers::install()
{
    bool threadRunning = false;
    int fds[2];
    if (signalPipeWrite.load() >= 0) {
        threadRunning = true;
    } else if (pipe2(fds, O_CLOEXEC) == 0) {
        // A full pipe must never block a handler.
        fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        SignalThread* thread = new SignalThread(fds[0]);
        if (thread->start()) {
            signalPipeWrite.store(fds[1]);
            threadRunning = true;
        } else {
            delete thread;
            close(fds[0]);
            close(fds[1]);
        }
    }
    for (const SignalEntry& entry : Handlers) {
        struct sigaction action;
        action.sa_handler = entry.handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(entry.signo, &action, nullptr);
    }
    return threadRunning;
}
