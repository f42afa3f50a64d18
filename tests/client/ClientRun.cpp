// The child runs of Pyxclient.
#include "ClientRun.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// Runs Pyxclient as a child process with its standard input, output and errors tied to files in a
// temporary folder, so out() and err() can be read while it is still running. The constructor
// starts the child, and wait() collects it and keeps its status for later calls. A negative
// status_ with a positive pid_ means the child has not been collected; signal() and the destructor
// send signals just then, since a collected pid may belong to another process.
extern char** environ;

const char* ClientRun::programPath()
{
    return PYXCLIENT_PATH;
}

ClientRun::ClientRun(const std::vector<std::string>& args,
    const std::map<std::string, std::string>& env, const std::string& input)
{
    if (!dir_.ok())
        return;
    dir_.write("in", input);
    std::map<std::string, std::string> variables;
    for (char** e = environ; *e; e++) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        if (eq != std::string::npos)
            variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Settings of whoever runs the tests must not reach the client; a test gives its own through
    // env, which is applied last.
    variables.erase("PYXSERVER");
    variables.erase("PYXSERVER_PASSWORD");
    variables["TERM"] = "dumb";
    for (const auto& v : env)
        variables[v.first] = v.second;
    std::vector<std::string> entries;
    for (const auto& v : variables)
        entries.push_back(v.first + "=" + v.second);
    // These point into entries and words, so each of those is filled completely before its
    // pointers are taken: a later insertion could move the strings.
    std::vector<char*> envp, argv;
    for (std::string& e : entries)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string program = programPath();
    std::vector<std::string> words = args;
    words.insert(words.begin(), "Pyxclient");
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    std::string in = dir_.path("in"), out = dir_.path("out"), err = dir_.path("err");
    pid_ = fork();
    if (pid_ == 0) {
        int i = ::open(in.c_str(), O_RDONLY);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        // The child gets its own process group, so a terminal's Ctrl-C of the test run
        // does not reach it twice.
        setpgid(0, 0);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached when execve() fails; _exit() ends the child without running the test program's
        // exit handlers.
        _exit(127);
    }
}

ClientRun::~ClientRun()
{
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

int ClientRun::wait(int millis)
{
    if (status_ >= 0 || pid_ <= 0)
        return status_;
    // The child's pidfd becomes readable when it ends.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    // Where pidfd_open is not available, the limit does not apply and waitpid() below blocks until
    // the child ends.
    if (pidfd >= 0) {
        pollfd p = {pidfd, POLLIN, 0};
        int n;
        do {
            n = ::poll(&p, 1, millis);
        } while (n < 0 && errno == EINTR);
        ::close(pidfd);
        // Time is up: the child is killed and collected, and pid_ = -1 makes later calls harmless.
        if (n == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
    }
    int raw = 0;
    if (waitpid(pid_, &raw, 0) != pid_)
        return -1;
    // An exit with 3 gives 3, a death by SIGKILL 128 + 9 = 137, as in a shell.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}

void ClientRun::signal(int number)
{
    if (pid_ > 0 && status_ < 0)
        kill(pid_, number);
}

bool ClientRun::waitForOutput(const std::string& text, int millis) const
{
    // The text is looked for before the time is checked, so even a limit of 0 gets one look.
    for (int waited = 0;; waited += 20) {
        if (out().find(text) != std::string::npos)
            return true;
        if (waited >= millis)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string ClientRun::out() const
{
    return dir_.read("out");
}

std::string ClientRun::err() const
{
    return dir_.read("err");
}

std::string shellOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}
