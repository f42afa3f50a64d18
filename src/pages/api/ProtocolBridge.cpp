// The API's protocol sessions inside the server, over socket pairs.
#include "pages/api/ProtocolBridge.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/MonotonicClock.h"
#include "service/ServerPro.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The session's side: built and run on its own thread, which closes its end after.
// What a browser session's password check leaves as the session's credential (the
// protocol keeps no password for a login it did not see).
const char CheckedBefore[] = "checked by the browser session";

void runSession(int fd, std::string peer, std::string account)
{
    try {
        ServerPro session(fd, peer.c_str());
        if (!account.empty())
            session.logIn(account.c_str(), CheckedBefore);
        session.run();
    } catch (Exception* e) {
        Log::instance().log(1, String::EMPTY + "Exception: " + e->getMessage());
        delete e;
    } catch (...) {
        Log::instance().log(1, "Catched: unknown exception");
    }
    close(fd);
}

bool isFinal(const std::string& line, bool* ok)
{
    if (line.compare(0, 3, "OK ") == 0 || line == "OK") {
        *ok = true;
        return true;
    }
    if (line.compare(0, 4, "ERR ") == 0 || line == "ERR") {
        *ok = false;
        return true;
    }
    return false;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

ProtocolBridge::ProtocolBridge(const std::string& peer, const std::string& account)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw new Exception("cannot start a protocol session");
    try {
        std::thread(runSession, pair[1], peer, account).detach();
    } catch (...) {
        close(pair[0]);
        close(pair[1]);
        throw new Exception("cannot start a protocol session");
    }
    fd_ = pair[0];
    greeting_ = readReply(false, nullptr, nullptr);
    if (greeting_.ok) {
        Reply level = command("setProtocol " + std::to_string(ProtocolLevel));
        if (!level.ok)
            greeting_ = level;
    }
}

ProtocolBridge::~ProtocolBridge()
{
    detach();
}

void ProtocolBridge::detach()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

void ProtocolBridge::finishInBackground(std::unique_ptr<ProtocolBridge> bridge)
{
    if (!bridge || !bridge->usable())
        return;
    // A job waits in the queues for as long as the writers are busy; the wait ends
    // with its reservation, its cancel, or its failure, each a final reply.
    const int LongestQueueMillis = 7 * 24 * 3600 * 1000;
    ProtocolBridge* owned = bridge.release();
    try {
        std::thread([owned] {
            owned->readReply(false, nullptr, nullptr, LongestQueueMillis);
            delete owned;
        }).detach();
    } catch (...) {
        delete owned;
    }
}

bool ProtocolBridge::writeAll(const char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t n = ::send(fd_, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

bool ProtocolBridge::readLine(std::string& line, long long deadline)
{
    for (;;) {
        size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            line.assign(buffer_, 0, end);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            buffer_.erase(0, end + 1);
            return true;
        }
        long long left = deadline - monotonicMillis();
        if (left <= 0)
            return false;
        struct pollfd p = {fd_, POLLIN, 0};
        int ready = poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char piece[4096];
        ssize_t n = recv(fd_, piece, sizeof piece, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer_.append(piece, size_t(n));
    }
}

ProtocolBridge::Reply ProtocolBridge::broken(const std::string& why)
{
    broken_ = true;
    Reply reply;
    reply.broken = true;
    reply.text = why;
    return reply;
}

ProtocolBridge::Reply ProtocolBridge::readReply(
    bool stopAtJob, int* number, std::string* key, int millis)
{
    Reply reply;
    long long deadline = monotonicMillis() + millis;
    std::string line;
    for (;;) {
        if (!readLine(line, deadline))
            return broken("the protocol session did not answer");
        if (isFinal(line, &reply.ok)) {
            size_t word = reply.ok ? 2 : 3;
            reply.text = line.size() > word ? line.substr(word + 1) : std::string();
            return reply;
        }
        if (stopAtJob && line.compare(0, 9, "HINT job ") == 0) {
            char keyText[64] = "";
            int n = 0;
            if (sscanf(line.c_str() + 9, "%d %63s", &n, keyText) == 2) {
                *number = n;
                *key = keyText;
                reply.ok = true;
                reply.lines.push_back(line);
                return reply;
            }
        }
        reply.lines.push_back(line);
    }
}

ProtocolBridge::Reply ProtocolBridge::command(const std::string& line)
{
    return upload(line, nullptr, 0);
}

ProtocolBridge::Reply ProtocolBridge::upload(
    const std::string& line, const char* bytes, size_t length)
{
    if (!usable())
        return broken("the protocol session has ended");
    std::string text = line + "\n";
    if (!writeAll(text.data(), text.size()) || (length > 0 && !writeAll(bytes, length)))
        return broken("the protocol session has ended");
    return readReply(false, nullptr, nullptr);
}

bool ProtocolBridge::send(const char* bytes, size_t length)
{
    if (!usable() || !writeAll(bytes, length)) {
        broken_ = true;
        return false;
    }
    return true;
}

ProtocolBridge::Reply ProtocolBridge::awaitReply()
{
    if (!usable())
        return broken("the protocol session has ended");
    return readReply(false, nullptr, nullptr);
}

ProtocolBridge::Reply ProtocolBridge::startJob(
    const std::string& line, int* number, std::string* key)
{
    *number = 0;
    key->clear();
    if (!usable())
        return broken("the protocol session has ended");
    std::string text = line + "\n";
    if (!writeAll(text.data(), text.size()))
        return broken("the protocol session has ended");
    return readReply(true, number, key);
}

std::string ProtocolBridge::encodeWord(const std::string& word)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : word) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '_' || c == '/' || c == '-') {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string ProtocolBridge::decodeWord(const std::string& word)
{
    std::string out;
    for (size_t i = 0; i < word.size(); i++) {
        int high = i + 2 < word.size() ? hexValue(word[i + 1]) : -1;
        int low = i + 2 < word.size() ? hexValue(word[i + 2]) : -1;
        if (word[i] == '%' && high >= 0 && low >= 0) {
            out += char(high * 16 + low);
            i += 2;
        } else {
            out += word[i];
        }
    }
    return out;
}
