// Starting the plain receiver's process and reading its reports.
#include "support/PlainReceiver.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Spawns the receiver program with a pipe on its standard input and another on its standard
// output. Reports come back as text lines, which await() turns into the port and two running
// counts; the public waits are conditions on those counts. Closing the input pipe ends the
// process.
extern char** environ;

namespace {

const int ReportMillis = 60000;

} // namespace

PlainReceiver::PlainReceiver(const std::string& dir, Mode mode)
    : pid_(-1), fromChild_(-1), toChild_(-1), port_(0), closed_(0), removed_(0)
{
    int out[2], in[2];
    // Close-on-exec keeps the child from inheriting toChild_'s end, which would stop its input
    // from ever ending; the dup2 copies on 0 and 1 stay open.
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = std::string(PYX_PLAIN_RECEIVER);
    const char* argv[] = {
        program.c_str(), mode == Pieces ? "pieces" : "stream", dir.c_str(), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With the child's ends closed here, read() in await() returns 0 once the child is gone.
    close(in[0]);
    close(out[1]);
    fromChild_ = out[0];
    toChild_ = in[1];
    if (pid_ < 0)
        return;
    // Its first report is the port it listens on.
    await([&] { return port_ != 0; });
}

PlainReceiver::~PlainReceiver()
{
    // Must come before waitpid(): the child runs until its input ends.
    if (toChild_ >= 0)
        close(toChild_);
    if (pid_ > 0) {
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (fromChild_ >= 0)
        close(fromChild_);
}

template<typename Want> bool PlainReceiver::await(Want want)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReportMillis);
    while (!want()) {
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line == "closed")
                closed_++;
            else if (line == "removed")
                removed_++;
            else if (port_ == 0)
                port_ = std::atoi(line.c_str());
            // Checks want() again before taking another line, so later reports stay in pending_
            // for the next wait.
            continue;
        }
        // Recomputed each round, so the limit covers the whole wait, not each poll.
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                        .count();
        struct pollfd p = {fromChild_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char chunk[256];
        ssize_t k = read(fromChild_, chunk, sizeof chunk);
        if (k <= 0)
            return false;
        pending_.append(chunk, static_cast<size_t>(k));
    }
    return true;
}

bool PlainReceiver::awaitClosed(int n)
{
    // Counts run over the object's lifetime: with 2 already taken, n = 8 waits for 10.
    int target = closed_ + n;
    return await([&] { return closed_ >= target; });
}

bool PlainReceiver::awaitRemoved()
{
    // Compares only reports already taken, so call awaitClosed() first; at 0 and 0 this returns at
    // once.
    return await([&] { return removed_ >= closed_; });
}
