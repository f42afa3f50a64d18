// One thread that waits out the lingering closes of every finished connection.
#include "net/LingeringClose.h"

#include "foundation/MonotonicClock.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int DrainChunk = 4096;

// True when the peer has closed its side (or the connection failed) and what it sent
// has been read: nothing more can arrive, so closing now cannot cut off the peer.
// Reads a few chunks at most, without waiting.
bool peerFinished(int fd)
{
    char chunk[DrainChunk];
    for (int i = 0; i < 4; i++) {
        ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0)
            return true;
        if (n > 0 || errno == EINTR)
            continue;
        return errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTSOCK;
    }
    return false;
}

bool peerFinishesWithin(int fd, int millis)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, millis) > 0 && peerFinished(fd);
}

} // namespace

LingeringClose& LingeringClose::instance()
{
    // Never deleted: connection threads may hand over closes until the process ends.
    static LingeringClose* closer = new LingeringClose();
    return *closer;
}

LingeringClose::LingeringClose()
{
    pthread_mutex_init(&mutex_, nullptr);
}

bool LingeringClose::startLocked()
{
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool ok = pthread_create(&thread, &attributes, &LingeringClose::threadEntry, this) == 0;
    pthread_attr_destroy(&attributes);
    if (!ok) {
        close(wake_[0]);
        close(wake_[1]);
        wake_[0] = wake_[1] = -1;
    }
    return ok;
}

bool LingeringClose::start()
{
    pthread_mutex_lock(&mutex_);
    if (!started_)
        started_ = startLocked();
    bool ok = started_;
    pthread_mutex_unlock(&mutex_);
    return ok;
}

void LingeringClose::take(int fd, int lingerMillis)
{
    if (fd < 0)
        return;
    shutdown(fd, SHUT_WR);
    // A peer that is done already or at once (a client that quit and closes) needs no
    // closing thread: the pipe write that wakes it, its polls and reads cost more.
    if (peerFinished(fd) || (lingerMillis > 0 && peerFinishesWithin(fd, QuickMillis))) {
        close(fd);
        return;
    }
    pthread_mutex_lock(&mutex_);
    if (!started_)
        started_ = startLocked();
    bool keep = started_ && lingerMillis > 0 && count_ < MaxHeld;
    if (keep) {
        incoming_.push_back(Entry{fd, lingerMillis, monotonicMillis() + lingerMillis});
        count_++;
    }
    pthread_mutex_unlock(&mutex_);
    if (!keep) {
        close(fd);
        return;
    }
    char byte = 0;
    if (write(wake_[1], &byte, 1) < 0) {
        // A full pipe already wakes the thread.
    }
}

int LingeringClose::held()
{
    pthread_mutex_lock(&mutex_);
    int n = count_;
    pthread_mutex_unlock(&mutex_);
    return n;
}

void* LingeringClose::threadEntry(void* self)
{
    static_cast<LingeringClose*>(self)->run();
    return nullptr;
}

void LingeringClose::run()
{
    std::vector<Entry> held;
    std::vector<struct pollfd> polled;
    char chunk[DrainChunk];
    for (;;) {
        long now = monotonicMillis();
        long timeout = -1;
        polled.assign(1, pollfd{wake_[0], POLLIN, 0});
        for (const Entry& e : held) {
            polled.push_back(pollfd{e.fd, POLLIN, 0});
            long left = e.deadline > now ? e.deadline - now : 0;
            if (timeout < 0 || left < timeout)
                timeout = left;
        }
        int r =
            poll(polled.data(), polled.size(), timeout > 0x7FFFFFFF ? 0x7FFFFFFF : (int)timeout);
        if (r < 0 && errno != EINTR)
            poll(nullptr, 0, 10); // a failed wait must not spin: look again shortly
        now = monotonicMillis();

        int closed = 0;
        size_t kept = 0;
        for (size_t i = 0; i < held.size(); i++) {
            Entry e = held[i];
            bool done = false;
            if (r > 0 && polled[i + 1].revents) {
                ssize_t n = read(e.fd, chunk, sizeof chunk);
                if (n > 0)
                    e.deadline = now + e.lingerMillis;
                else if (!(n < 0 && (errno == EINTR || errno == EAGAIN)))
                    done = true; // the peer closed, or the connection failed
            } else if (e.deadline <= now) {
                done = true;
            }
            if (done) {
                close(e.fd);
                closed++;
            } else {
                held[kept++] = e;
            }
        }
        held.resize(kept);

        if (r > 0 && polled[0].revents) {
            while (read(wake_[0], chunk, sizeof chunk) > 0) {
            }
        }
        pthread_mutex_lock(&mutex_);
        held.insert(held.end(), incoming_.begin(), incoming_.end());
        incoming_.clear();
        count_ -= closed;
        pthread_mutex_unlock(&mutex_);
    }
}
