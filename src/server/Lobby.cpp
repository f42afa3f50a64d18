// The lobby: connections wait in one epoll loop until they have said what they are.
#include "server/Lobby.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/MonotonicClock.h"
#include "foundation/MutexLock.h"
#include "net/InputStream.h"
#include "net/ServerSocket.h"
#include "net/Socket.h"
#include "server/ConnectionPool.h"
#include "server/Pyxserver.h"
#include "web/Tokenizer.h"
#include "web/WebRefusals.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The events one epoll_wait returns at most.
const int MaxEvents = 256;

// Set by requestStop().
std::atomic<bool> stopRequested{false};

// The event requestStop() wakes the loop with: made once and never closed, so that a
// stop asked for from the signal thread never writes to a descriptor closed (and
// perhaps reused) meanwhile. -1 when it cannot be made: the loop then sees the flag
// after the next event or deadline.
int stopEvent()
{
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

} // namespace

LobbyReturns::LobbyReturns()
{
    pthread_mutex_init(&mutex_, nullptr);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) {
        pthread_mutex_destroy(&mutex_);
        throw new Exception("eventfd failed");
    }
}

LobbyReturns::~LobbyReturns()
{
    for (Returned& r : close()) {
        r.socket->setLingerMillis(0);
        delete r.socket;
    }
    ::close(wake_);
    pthread_mutex_destroy(&mutex_);
}

bool LobbyReturns::giveBack(Socket* socket, int number, int requests, std::string& unread)
{
    bool wake;
    {
        MutexLock lock(mutex_);
        if (closed_)
            return false;
        wake = returned_.empty();
        returned_.push_back(Returned{socket, number, requests, std::string()});
        returned_.back().unread.swap(unread);
    }
    // One wake-up for all that come back before the lobby looks.
    if (wake) {
        uint64_t one = 1;
        ssize_t n = write(wake_, &one, sizeof one);
        (void)n; // a counter that is full is readable already
    }
    return true;
}

std::vector<LobbyReturns::Returned> LobbyReturns::take()
{
    uint64_t count;
    ssize_t n = read(wake_, &count, sizeof count);
    (void)n; // nothing to read: nothing came back, or it was read with the last take
    std::vector<Returned> back;
    MutexLock lock(mutex_);
    back.swap(returned_);
    return back;
}

std::vector<LobbyReturns::Returned> LobbyReturns::close()
{
    std::vector<Returned> back;
    MutexLock lock(mutex_);
    closed_ = true;
    back.swap(returned_);
    return back;
}

Lobby::Lobby(ServerSocket& listener) : listener_(listener)
{
    returns_ = std::make_shared<LobbyReturns>();
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0)
        throw new Exception("epoll_create1 failed");
    struct epoll_event e = {};
    e.events = EPOLLIN;
    e.data.fd = listener_.getFD();
    struct epoll_event back = {};
    back.events = EPOLLIN;
    back.data.fd = returns_->wakeFD();
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_.getFD(), &e) != 0 ||
        epoll_ctl(epoll_, EPOLL_CTL_ADD, returns_->wakeFD(), &back) != 0) {
        close(epoll_);
        throw new Exception("epoll_ctl failed");
    }
    wake_ = stopEvent();
    if (wake_ >= 0) {
        e.data.fd = wake_;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e);
    }
}

void Lobby::requestStop()
{
    stopRequested.store(true);
    int fd = stopEvent();
    uint64_t one = 1;
    if (fd >= 0 && write(fd, &one, sizeof one) != (ssize_t)sizeof one) {
        // The loop still sees the flag within its next wait for a deadline.
    }
}

Lobby::~Lobby()
{
    for (LobbyReturns::Returned& r : returns_->close()) {
        r.socket->setLingerMillis(0);
        delete r.socket;
    }
    while (!waiting_.empty()) {
        Socket* socket = leave(waiting_.begin()->second);
        socket->setLingerMillis(0);
        delete socket;
    }
    close(epoll_);
}

void Lobby::run()
{
    Log& log = Log::instance();
    log.log(5, "waiting for request...");
    struct epoll_event events[MaxEvents];
    while (!stopRequested.load()) {
        long long now = monotonicMillis();
        int n = epoll_wait(epoll_, events, MaxEvents, timeoutMillis(now));
        if (n < 0 && errno != EINTR)
            throw new Exception("epoll_wait failed");
        for (int i = 0; i < n; i++) {
            int fd = events[i].data.fd;
            if (fd == wake_)
                return;
            if (fd == listener_.getFD()) {
                int pauseMillis = 0;
                while (Socket* socket = listener_.acceptWaiting(&pauseMillis)) {
                    admit(socket);
                    log.log(5, "waiting for request...");
                }
                if (pauseMillis > 0) {
                    // The listener stays readable: stop watching it for the pause.
                    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
                    listenAgainAt_ = monotonicMillis() + pauseMillis;
                }
                continue;
            }
            if (fd == returns_->wakeFD()) {
                for (LobbyReturns::Returned& back : returns_->take())
                    welcomeBack(back);
                continue;
            }
            auto at = waiting_.find(fd);
            if (at != waiting_.end())
                readFrom(at->second);
        }
        now = monotonicMillis();
        if (listenAgainAt_ > 0 && now >= listenAgainAt_) {
            listenAgainAt_ = 0;
            struct epoll_event e = {};
            e.events = EPOLLIN;
            e.data.fd = listener_.getFD();
            epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_.getFD(), &e);
        }
        while (!deadlines_.empty() && deadlines_.begin()->first <= now)
            expire(waiting_.at(deadlines_.begin()->second));
    }
}

int Lobby::timeoutMillis(long long now) const
{
    long long next = -1;
    if (!deadlines_.empty())
        next = deadlines_.begin()->first;
    if (listenAgainAt_ > 0 && (next < 0 || listenAgainAt_ < next))
        next = listenAgainAt_;
    if (next < 0)
        return -1;
    return next <= now ? 0 : int(next - now);
}

void Lobby::admit(Socket* socket)
{
    Waiting* w = new Waiting;
    w->socket = socket;
    w->number = ++number_;
    Log& log = Log::instance();
    if (log.accepts(4))
        log.log(4, String::EMPTY + "Connection " + w->number + " accepted");
    int fd = socket->getFD();
    waiting_[fd] = w;
    setDeadline(w, monotonicMillis() + Pyxserver::SilenceMillis);
    // A request sent with the connect is there already: decided without the loop.
    readFrom(w);
    if (waiting_.find(fd) == waiting_.end())
        return; // handed over or closed

    struct epoll_event e = {};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0) {
        // Cannot wait for it: decided as it is now.
        handOver(w, true);
        return;
    }
    w->watched = true;
}

void Lobby::welcomeBack(LobbyReturns::Returned& back)
{
    Waiting* w = new Waiting;
    w->socket = back.socket;
    w->number = back.number;
    w->keptAlive = true;
    w->requests = back.requests;
    int fd = w->socket->getFD();
    waiting_[fd] = w;
    if (back.unread.empty()) {
        setDeadline(w, monotonicMillis() + KeepAliveIdleMillis);
    } else {
        // The next request has begun: it is bound as a new one is from its first byte.
        w->firstByte = monotonicMillis();
        w->bytes.swap(back.unread);
        if (w->arrival.arrived(w->bytes)) {
            handOver(w, true);
            return;
        }
        if (!enterBudget(w))
            return;
        setDeadline(
            w, w->firstByte + (w->arrival.headArrived() ? RequestLimits().maxMillis : HeadMillis));
    }
    struct epoll_event e = {};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0) {
        dismiss(w);
        return;
    }
    w->watched = true;
}

void Lobby::readFrom(Waiting* w)
{
    char chunk[ReadChunk];
    ssize_t n = recv(w->socket->getFD(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0) {
        if (w->keptAlive && w->firstByte == 0) {
            // An idle peer that leaves owes nothing.
            dismiss(w);
            return;
        }
        // The peer closed or the connection failed: nothing more will come, and its
        // reader sees that end at once.
        handOver(w, true);
        return;
    }
    bool first = w->firstByte == 0;
    if (first)
        w->firstByte = monotonicMillis();
    w->bytes.append(chunk, size_t(n));
    bool headBefore = w->arrival.headArrived();
    if (w->arrival.arrived(w->bytes)) {
        handOver(w, true);
        return;
    }
    if (first) {
        if (!enterBudget(w))
            return;
        setDeadline(w, w->firstByte + HeadMillis);
    }
    if (!headBefore && w->arrival.headArrived())
        setDeadline(w, w->firstByte + RequestLimits().maxMillis);
}

bool Lobby::enterBudget(Waiting* w)
{
    // It will wait: that takes a place of the budget.
    std::string address = w->socket->getPeerName().cText();
    auto at = perAddress_.find(address);
    int fromAddress = at == perAddress_.end() ? 0 : at->second;
    if (fromAddress >= MaxWaitingPerAddress) {
        WebRefusals::count(WebRefusals::AddressLimit);
        refuse(w,
            std::to_string(MaxWaitingPerAddress) + " web requests from " + address +
                " are waiting");
        return false;
    }
    if (webWaiting_ >= MaxWaitingRequests) {
        WebRefusals::count(WebRefusals::WaitingLimit);
        refuse(w, std::to_string(MaxWaitingRequests) + " web requests are waiting");
        return false;
    }
    perAddress_[address] = fromAddress + 1;
    webWaiting_++;
    w->address = address;
    return true;
}

void Lobby::dismiss(Waiting* w)
{
    Socket* socket = leave(w);
    socket->setLingerMillis(0);
    delete socket;
}

void Lobby::expire(Waiting* w)
{
    if (w->firstByte == 0 && w->keptAlive)
        dismiss(w);
    else if (w->firstByte == 0)
        handOver(w, false);
    else {
        WebRefusals::count(WebRefusals::TooSlow);
        refuse(w, "request too slow");
    }
}

void Lobby::setDeadline(Waiting* w, long long deadline)
{
    int fd = w->socket->getFD();
    if (w->deadline > 0)
        deadlines_.erase(std::make_pair(w->deadline, fd));
    w->deadline = deadline;
    deadlines_.insert(std::make_pair(deadline, fd));
}

void Lobby::handOver(Waiting* w, bool spoke)
{
    int number = w->number;
    int requests = w->requests;
    long long firstByte = w->firstByte;
    std::string bytes;
    bytes.swap(w->bytes);
    Socket* socket = leave(w);
    socket->getInputStream().preload(bytes.data(), int(bytes.size()));
    Pyxserver* thread = new Pyxserver(socket, number, spoke, firstByte, requests, returns_);
    int threads =
        Config::instance().getSessionSettings().maxOpenConnections + Pyxserver::SpareThreads;
    if (!ConnectionPool::instance().serve(thread, threads)) {
        Log::instance().log(
            1, String::EMPTY + "Connection " + number + ": cannot start its thread");
        // The close runs on the accepting thread here: it must not wait for the peer.
        socket->setLingerMillis(0);
        delete thread;
    }
}

void Lobby::refuse(Waiting* w, const std::string& why)
{
    Log::instance().log(
        1, String::EMPTY + "Connection " + w->number + ": closed unanswered, " + why.c_str());
    Socket* socket = leave(w);
    // Nothing is owed to a peer beyond the bounds: it is not waited for.
    socket->setLingerMillis(0);
    delete socket;
}

Socket* Lobby::leave(Waiting* w)
{
    int fd = w->socket->getFD();
    if (w->watched)
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    deadlines_.erase(std::make_pair(w->deadline, fd));
    waiting_.erase(fd);
    if (!w->address.empty()) {
        webWaiting_--;
        auto at = perAddress_.find(w->address);
        if (at != perAddress_.end() && --at->second <= 0)
            perAddress_.erase(at);
    }
    Socket* socket = w->socket;
    delete w;
    return socket;
}
