// The scripted server of the client tests.
#include "FakeServer.h"

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Listens on a loopback port and plays scripts against the clients that connect. One thread
// accepts; the nth connection gets the nth script on a thread of its own, where play() takes the
// steps in order and stops at the first that fails. These threads and the test meet through one
// mutex and one condition variable: marks and releases are kept by name, so either side may come
// first. Destruction releases the waiting steps, then joins the accepting thread, which itself
// joins the conversations.
const int StepMillis = 10000;

} // namespace

FakeServer::Script FakeServer::greeting(const std::vector<std::string>& hints)
{
    Script script = {expect("PyxP"), send("INFO Pyxserver 2.6.5d")};
    for (const std::string& hint : hints)
        script.push_back(send("HINT " + hint));
    script.push_back(send("OK connected"));
    return script;
}

FakeServer::FakeServer(std::vector<Script> scripts) : scripts_(std::move(scripts))
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // On failure port_ stays 0 and no thread starts, which is why the destructor asks joinable()
    // first.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listenFd_, 8) != 0)
        return;
    // The address was bound with port 0, so the system picked a free one; this reads it back.
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last: port_ is settled by now and needs no lock, and early clients queue in the
    // listen backlog.
    thread_ = std::thread(&FakeServer::run, this);
}

FakeServer::~FakeServer()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Conversations parked in an Await step would otherwise hold up the join for as long as 20
        // seconds.
        for (const Script& script : scripts_)
            for (const Step& step : script)
                if (step.kind == Step::Await)
                    released_.insert(step.text);
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
    ::close(listenFd_);
}

void FakeServer::fail(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.push_back(text);
}

bool FakeServer::receive(int fd, std::string& pending)
{
    // The limit is for one wait, not for a whole line: data that arrives in pieces starts it anew
    // each time.
    pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, StepMillis) <= 0)
        return false;
    char buffer[65536];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
        return false;
    pending.append(buffer, static_cast<size_t>(n));
    return true;
}

bool FakeServer::readLine(int fd, std::string& pending, std::string& line)
{
    for (;;) {
        size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // What follows the newline stays for the next step. When "putFile ...\nhello" arrives
            // at once, "hello" is left in pending for readBytes().
            pending.erase(0, end + 1);
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(line);
            return true;
        }
        if (!receive(fd, pending))
            return false;
    }
}

bool FakeServer::readBytes(int fd, std::string& pending, size_t n)
{
    while (pending.size() < n)
        if (!receive(fd, pending))
            return false;
    // Payload is dropped; only lines get into received_.
    pending.erase(0, n);
    return true;
}

void FakeServer::play(int fd, const Script& script)
{
    std::string pending;
    for (const Step& step : script) {
        switch (step.kind) {
        case Step::Send:
            // Without MSG_NOSIGNAL, a client that has gone would end the test process with
            // SIGPIPE.
            if (::send(fd, step.text.data(), step.text.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(step.text.size())) {
                fail("could not send " + step.text);
                return;
            }
            break;
        case Step::Expect: {
            std::string line;
            if (!readLine(fd, pending, line)) {
                fail("no line \"" + step.text + "...\" came");
                return;
            }
            // Compares the beginning only, so an empty text accepts any line.
            if (line.compare(0, step.text.size(), step.text) != 0) {
                fail("expected \"" + step.text + "...\", got \"" + line + "\"");
                return;
            }
            break;
        }
        case Step::ExpectBytes:
            if (!readBytes(fd, pending, step.bytes)) {
                fail("fewer than " + std::to_string(step.bytes) + " bytes came");
                return;
            }
            break;
        case Step::Mark: {
            std::lock_guard<std::mutex> lock(mutex_);
            marks_.insert(step.text);
            changed_.notify_all();
            break;
        }
        case Step::Await: {
            std::unique_lock<std::mutex> lock(mutex_);
            // Twice the step time, 20 seconds, because the test or another conversation has to act
            // first.
            if (!changed_.wait_for(lock, std::chrono::milliseconds(StepMillis * 2), [&] {
                    return released_.count(step.text) != 0 || marks_.count(step.text) != 0;
                })) {
                // Pushed directly, as fail() would lock the mutex this thread already holds.
                failures_.push_back("not released: " + step.text);
                return;
            }
            break;
        }
        case Step::Close:
            return;
        }
    }
}

void FakeServer::run()
{
    for (size_t n = 0;; n++) {
        pollfd p = {listenFd_, POLLIN, 0};
        int ready = 0;
        bool stop = false;
        // Wakes every 100 ms to look at stopping_, since a blocked poll would not notice it.
        while (ready == 0 && !stop) {
            ready = ::poll(&p, 1, 100);
            std::lock_guard<std::mutex> lock(mutex_);
            stop = stopping_;
        }
        if (stop || ready < 0)
            break;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            break;
        if (n >= scripts_.size()) {
            ::close(fd);
            continue;
        }
        const Script& script = scripts_[n];
        // With three scripts, the end of connection n = 2 is what sets done_.
        bool last = n + 1 == scripts_.size();
        conversations_.emplace_back([this, fd, &script, last] {
            play(fd, script);
            ::close(fd);
            if (last) {
                std::lock_guard<std::mutex> lock(mutex_);
                done_ = true;
                changed_.notify_all();
            }
        });
    }
    for (std::thread& t : conversations_)
        t.join();
}

bool FakeServer::waitMark(const std::string& name, int millis)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // done_ also ends the wait, so a mark that was not reached by then gives false early; the
    // second count tells the two apart.
    return changed_.wait_for(lock, std::chrono::milliseconds(millis),
               [&] { return marks_.count(name) != 0 || done_; }) &&
        marks_.count(name) != 0;
}

void FakeServer::release(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    released_.insert(name);
    changed_.notify_all();
}

bool FakeServer::waitDone(int millis)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(millis), [&] { return done_; });
}

std::vector<std::string> FakeServer::received()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<std::string> FakeServer::failures()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
}
