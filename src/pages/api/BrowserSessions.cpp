// The browser sessions of the JSON API.
#include "pages/api/BrowserSessions.h"

#include "config/RandomSource.h"
#include "foundation/Clock.h"
#include "foundation/SameSecret.h"

#include <vector>

// Keeps the table that turns a browser's cookie value into its session. create() draws a 16-digit
// selector and a 32-digit verifier, stores the session under the selector and hands out the two
// joined; find() splits them again and compares the verifier. Both drop what has expired before
// they go on, so the table needs no timer. A successful lookup restarts the idle time, and
// remove() goes through find(), so a selector alone ends nothing. Ownership is shared: a session
// erased here lives on until its last holder lets go.
const char* const BrowserSessions::CookieName = "PyxSession";

namespace {

// The selector and the verifier of a cookie value, in hexadecimal digits.
const size_t SelectorDigits = 16;
const size_t VerifierDigits = 32;

std::string randomHex(size_t digits)
{
    // One byte gives two digits, so digits has to be even: 32 digits take 16 bytes, and the byte
    // 0x4f becomes "4f".
    std::vector<unsigned char> bytes(digits / 2);
    RandomSource::systemBytes(bytes.data(), int(bytes.size()));
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

// Lower case only, as randomHex() writes it. An empty text passes, which is why find() checks the
// length first.
bool isHex(const std::string& text)
{
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

long long now()
{
    return (long long)Clock::current().now();
}

} // namespace

BrowserSession::BrowserSession(const std::string& selector, const std::string& verifier,
    const std::string& csrf, const std::string& peer, long long now)
    : selector_(selector), verifier_(verifier), csrf_(csrf), peer_(peer), started_(now)
{
}

bool BrowserSession::csrfMatches(const std::string& token) const
{
    return sameSecret(token, csrf_);
}

BrowserSessions& BrowserSessions::instance()
{
    // Never deleted, so a thread still running while the process ends does not meet a destroyed
    // table.
    static BrowserSessions* sessions = new BrowserSessions();
    return *sessions;
}

std::string BrowserSessions::cookieFrom(const std::string& header)
{
    std::string name = std::string(CookieName) + "=";
    size_t at = 0;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ';'))
            at++;
        size_t end = header.find(';', at);
        if (end == std::string::npos)
            end = header.size();
        // The name is compared right after the separators, at the start of a pair: for "a=1;
        // PyxSession=ab" the second pass gives "ab", while a cookie whose name merely ends in
        // PyxSession is passed over.
        if (header.compare(at, name.size(), name) == 0) {
            std::string value = header.substr(at + name.size(), end - at - name.size());
            while (!value.empty() && value.back() == ' ')
                value.pop_back();
            return value;
        }
        at = end;
    }
    return std::string();
}

std::shared_ptr<BrowserSession> BrowserSessions::create(
    const std::string& peer, std::string* cookie)
{
    std::string selector = randomHex(SelectorDigits);
    std::string verifier = randomHex(VerifierDigits);
    std::string csrf = randomHex(VerifierDigits);
    long long t = now();
    auto session = std::make_shared<BrowserSession>(selector, verifier, csrf, peer, t);
    // The ended sessions are let go outside the lock (a request may still hold one;
    // its protocol session closes when the last holder lets go).
    std::vector<std::shared_ptr<BrowserSession>> ended;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        expireLocked(t);
        while (sessions_.size() >= size_t(MaxSessions)) {
            auto oldest = sessions_.begin();
            // A linear search; among equal times the first in selector order goes.
            for (auto at = sessions_.begin(); at != sessions_.end(); ++at)
                if (at->second.lastUsed < oldest->second.lastUsed)
                    oldest = at;
            ended.push_back(oldest->second.session);
            sessions_.erase(oldest);
        }
        Entry& entry = sessions_[selector];
        entry.session = session;
        entry.lastUsed = t;
    }
    *cookie = selector + verifier;
    return session;
}

std::shared_ptr<BrowserSession> BrowserSessions::find(const std::string& cookie)
{
    if (cookie.size() != SelectorDigits + VerifierDigits || !isHex(cookie))
        return nullptr;
    std::string selector = cookie.substr(0, SelectorDigits);
    std::string verifier = cookie.substr(SelectorDigits);
    long long t = now();
    std::lock_guard<std::mutex> hold(mutex_);
    expireLocked(t);
    auto at = sessions_.find(selector);
    if (at == sessions_.end() || !sameSecret(verifier, at->second.session->verifier()))
        return nullptr;
    at->second.lastUsed = t;
    return at->second.session;
}

void BrowserSessions::remove(const std::string& cookie)
{
    // find() has released mutex_ when it returns, which the lock below depends on. Erasing by key
    // does nothing if another thread removed the entry in between, and session, declared before
    // the lock, is let go after it.
    std::shared_ptr<BrowserSession> session = find(cookie);
    if (!session)
        return;
    std::lock_guard<std::mutex> hold(mutex_);
    sessions_.erase(session->selector());
}

int BrowserSessions::size() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return int(sessions_.size());
}

void BrowserSessions::clear()
{
    std::lock_guard<std::mutex> hold(mutex_);
    sessions_.clear();
}

void BrowserSessions::expireLocked(long long t)
{
    for (auto at = sessions_.begin(); at != sessions_.end();) {
        // Both limits are inclusive: a session idle for 3599 seconds stays, one idle for 3600
        // goes.
        bool old = t - at->second.session->started() >= MaxAgeSeconds;
        bool idle = t - at->second.lastUsed >= MaxIdleSeconds;
        if (old || idle)
            at = sessions_.erase(at);
        else
            ++at;
    }
}
