// The sessions of the browsers that use the JSON API: who they are (an account, or an
// anonymous client of their own), their CSRF token, the protocol session that does
// their work, and the jobs they started.
//
// A session is named by the value of its cookie: a selector that finds it and a
// verifier of 128 random bits (the password-grade source) that is compared in
// constant time, as is the CSRF token. A session ends MaxAgeSeconds after it began or
// MaxIdleSeconds after its last request; at most MaxSessions are kept, and a new one
// beyond them ends the one idle longest. An ended session's protocol session closes
// (its project goes as a client's does when it leaves).
//
// Threads: any. mutex_ guards the table; each BrowserSession has its own mutex for
// what the requests of that browser change, taken after the table's is released (the
// table never waits for a session's request).
#pragma once

#include "pages/api/ProtocolBridge.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class JobEntry;
class JobFollower;

// A job a browser session started: its key (the anonymous owner's proof) and the
// lines the job sent so far.
struct BrowserJob {
    int number = 0;
    std::string key;
    std::shared_ptr<JobEntry> entry;
    std::shared_ptr<JobFollower> follower;
    std::deque<std::string> lines; // the newest MaxLines
    size_t dropped = 0; // lines dropped from the front of lines
    bool linesCut = false; // the follower fell behind and was dropped
    static const size_t MaxLines = 2000;
};

class BrowserSession {
public:
    BrowserSession(const std::string& selector, const std::string& verifier,
        const std::string& csrf, const std::string& peer, long long now);

    const std::string& selector() const { return selector_; }
    const std::string& verifier() const { return verifier_; }
    const std::string& peer() const { return peer_; }
    long long started() const { return started_; }
    // True when token is this session's CSRF token (constant time).
    bool csrfMatches(const std::string& token) const;
    const std::string& csrf() const { return csrf_; }

    // Guards everything below; held for the whole of one API request's work, so the
    // requests of one browser run one after the other (the protocol session takes one
    // command at a time anyway).
    std::mutex mutex;
    // The account logged in; empty for an anonymous client. Written under both mutex
    // and jobsMutex (once, by the login), so either is enough to read it.
    std::string user;
    std::unique_ptr<ProtocolBridge> bridge; // null until needed, or after a job took it
    std::string project; // the project open in the bridge; empty for none

    // Guards jobs (and user, see above); taken alone or inside mutex, and held for no
    // wait, so a job's page is read while an upload of the same browser runs.
    std::mutex jobsMutex;
    std::map<int, BrowserJob> jobs; // by number

private:
    std::string selector_;
    std::string verifier_;
    std::string csrf_;
    std::string peer_;
    long long started_;
};

class BrowserSessions {
public:
    static constexpr int MaxSessions = 1000;
    static constexpr long long MaxAgeSeconds = 12 * 3600;
    static constexpr long long MaxIdleSeconds = 3600;
    // The name of the cookie.
    static const char* const CookieName; // "PyxSession"

    // The one table of the process.
    static BrowserSessions& instance();
    BrowserSessions() = default;
    BrowserSessions(const BrowserSessions&) = delete;
    BrowserSessions& operator=(const BrowserSessions&) = delete;

    // A new session for a browser at peer; *cookie is set to its cookie value. Ends
    // the expired sessions and, when MaxSessions are kept, the one idle longest.
    // Throws new Exception "Cannot read random numbers" when the source fails.
    std::shared_ptr<BrowserSession> create(const std::string& peer, std::string* cookie);
    // The live session that cookie names, its idle time started anew; null for an
    // unknown, malformed or ended one.
    std::shared_ptr<BrowserSession> find(const std::string& cookie);
    // Ends the session that cookie names (nothing when none).
    void remove(const std::string& cookie);
    // The sessions kept now.
    int size() const;
    // Ends every session (tests).
    void clear();

    // The value of the cookie CookieName in a Cookie header ("" when absent).
    static std::string cookieFrom(const std::string& header);

private:
    struct Entry {
        std::shared_ptr<BrowserSession> session;
        long long lastUsed = 0;
    };
    // Ends the sessions that are too old or idle too long; mutex_ held.
    void expireLocked(long long now);

    // Guards sessions_; taken alone.
    mutable std::mutex mutex_;
    std::map<std::string, Entry> sessions_; // by selector
};
