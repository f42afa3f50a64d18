// The lobby: every accepted connection waits here, without a thread, until it has said
// what it is; only then does it take a thread of the ConnectionPool.
//
// One epoll loop on the accepting thread holds the listening socket and every
// connection that has not yet decided. A peer that stays silent for
// Pyxserver::SilenceMillis is a protocol client and goes to a thread to be greeted. A
// peer that has sent its first byte is a web request: it goes to a thread once all of
// it has arrived (RequestArrival: the head, a form's body, a "PyxP" line), so no thread
// ever waits for a slow peer. From its first byte a web request has HeadMillis for its
// request line and headers and RequestLimits::maxMillis for all of it; beyond that it
// is closed unanswered and logged. Web requests waiting here have a budget of their
// own, MaxWaitingRequests in all and MaxWaitingPerAddress per peer address: one beyond
// it is closed unanswered at its first byte. Nothing here takes a place of
// `maxOpenConnections`, and the accepting never waits for the pool.
//
// A web connection whose answer kept it open comes back here from its thread
// (LobbyReturns) and waits for its next request as a new one does, except that it
// is idle until that request's first byte: it takes no place of the budget then,
// is closed without a word after KeepAliveIdleMillis or when the peer closes, and
// never becomes a protocol client.
//
// The lobby owns the sockets it holds; a socket handed to a thread belongs to its
// Pyxserver. Only the accepting thread touches the lobby, so nothing here locks
// but the returns.
#pragma once

#include "web/RequestArrival.h"

#include <map>
#include <memory>
#include <pthread.h>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class ServerSocket;
class Socket;

// The way back into the lobby for the connection threads: safe for any thread, and
// shared with them, so that it outlives a lobby that has ended.
class LobbyReturns {
public:
    struct Returned {
        Socket* socket;
        int number; // the connection's
        int requests; // answered on it so far
        std::string unread; // what it sent of its next request
    };

    // Throws Exception "eventfd failed" when its wake-up cannot be made.
    LobbyReturns();
    ~LobbyReturns();
    LobbyReturns(const LobbyReturns&) = delete;
    LobbyReturns& operator=(const LobbyReturns&) = delete;

    // Takes socket (owned from now on) back to the lobby and wakes it; false when the
    // lobby has ended (the socket stays the caller's).
    bool giveBack(Socket* socket, int number, int requests, std::string& unread);
    // The lobby: the descriptor that is readable while connections are back.
    int wakeFD() const { return wake_; }
    // The lobby: the connections back since the last call.
    std::vector<Returned> take();
    // The lobby ends: the connections back and every later one are refused.
    std::vector<Returned> close();

private:
    // Guards returned_ and closed_; taken alone.
    pthread_mutex_t mutex_;
    int wake_ = -1;
    std::vector<Returned> returned_;
    bool closed_ = false;
};

class Lobby {
public:
    // Serves the connections of listener (not owned). Throws Exception "epoll_create1
    // failed" when the loop cannot be made.
    explicit Lobby(ServerSocket& listener);
    // Closes the connections still waiting.
    ~Lobby();
    Lobby(const Lobby&) = delete;
    Lobby& operator=(const Lobby&) = delete;

    // Accepts and sorts connections, numbering them from 1, until a stop is asked for
    // (requestStop), or by what ServerSocket::acceptWaiting throws. The connections
    // still waiting are closed unanswered by the destructor.
    void run();
    // Ends run() soon (from any thread; a signal's thread too): the server stops
    // accepting.
    static void requestStop();

    // From its first byte, a web request's request line and headers must arrive within
    // this time.
    static const int HeadMillis = 10000;
    // Web requests that have begun and not yet all arrived, in all and from one peer
    // address.
    static const int MaxWaitingRequests = 512;
    static const int MaxWaitingPerAddress = 8;
    // The most bytes read from a waiting connection at a time.
    static const int ReadChunk = 16384;
    // How long a kept-alive connection may stay idle before its next request.
    static const int KeepAliveIdleMillis = 5000;

private:
    struct Waiting {
        Socket* socket = nullptr;
        int number = 0;
        long long deadline = 0;
        long long firstByte = 0; // 0 while the peer is silent
        std::string bytes; // all it sent
        RequestArrival arrival;
        std::string address; // set while counted as a waiting web request
        bool watched = false; // in the epoll set
        bool keptAlive = false; // back after an answer: waits for its next request
        int requests = 0; // web requests answered on it
    };

    // A connection just accepted: decided at once when its request is already there,
    // else it waits.
    void admit(Socket* socket);
    // A kept-alive connection back from its thread.
    void welcomeBack(LobbyReturns::Returned& back);
    // Reads what arrived on w; hands it over or closes it when that decides it.
    void readFrom(Waiting* w);
    // w's request has begun: it takes a place of the budget, or it is refused (false).
    bool enterBudget(Waiting* w);
    // Closes w without a word (an idle kept-alive connection).
    void dismiss(Waiting* w);
    // The deadline of w has passed.
    void expire(Waiting* w);
    void setDeadline(Waiting* w, long long deadline);
    // w leaves the lobby: to a thread (spoke: as a web request, else as a protocol
    // client), or closed unanswered after logging why.
    void handOver(Waiting* w, bool spoke);
    void refuse(Waiting* w, const std::string& why);
    // Takes w out of the loop, the deadlines and the budget, and deletes it; its socket
    // is the caller's.
    Socket* leave(Waiting* w);
    // The time until the next deadline, for epoll_wait (-1: none).
    int timeoutMillis(long long now) const;

    ServerSocket& listener_;
    std::shared_ptr<LobbyReturns> returns_;
    int epoll_ = -1;
    int wake_ = -1; // the event requestStop() signals (the process's, not closed here)
    int number_ = 0;
    long long listenAgainAt_ = 0; // accepting paused after a shortage until then
    std::unordered_map<int, Waiting*> waiting_; // by descriptor
    std::set<std::pair<long long, int>> deadlines_; // (deadline, descriptor)
    std::map<std::string, int> perAddress_; // counted waiting web requests
    int webWaiting_ = 0;
};
