// The web server of one connection: reads its requests, routes them, and answers
// each with a file or page of the HTTP directory, a generated page, or a canned
// response.
//
// HTTPServer::run is called on the connection's thread once the peer's request has
// arrived. A request that is malformed or beyond the request bounds throws (the
// connection thread logs it and closes the connection without an answer). At most
// MaxActiveRequests requests are read and served at once: a connection beyond that
// is closed unanswered and logged. Pages are HTML and ".jnlp" files read in the
// reader's language with their markers filled in (Templates); the status and about
// pages get their generated parts; "/status.json" is the status for programs,
// "/metrics" the figures for Prometheus (MetricsPage); the paths under "/api/" are the
// JSON API (JSONAPI), also for PUT and DELETE.
// Every response is followed by its access log line.
//
// A request in HTTP/1.1 that does not ask to close keeps its connection open for
// the next (the answer says "HTTP/1.1" and "Connection: keep-alive"), up to
// MaxRequestsPerConnection requests; one in HTTP/1.0 or with "Connection: close" is
// answered as ever, in HTTP/1.0 and closing. A next request already all here is
// served at once; otherwise run returns KeptAlive and the connection waits for it
// without a thread (the Lobby). A route that reads a request body itself marks it
// read (HTTPRequest::bodyConsumed), or the connection closes after the answer.
#pragma once

#include "web/Tokenizer.h"

#include <atomic>
#include <set>
#include <string>

class AcceptLanguage;
class HTTPRequest;
class HTTPResponse;
class ProtocolSessionFactory;
class Socket;

// How HTTPServer::serve dresses a page; the defaults serve it as it is asked for.
struct PageOptions {
    // Fills "<!-- log -->" of a configuration page with the recent log lines.
    bool showLog = false;
    // Dresses any page as a configuration page.
    bool configPage = false;
    // Lets the administrator password item show its value.
    bool revealPassword = false;
    // The jobs whose number on the status page links to their burn page.
    std::set<int> linkedJobs;
    // A note on the status page (plain text, escaped when shown): why a writer form
    // changed nothing.
    std::string writerNote;
};

class HTTPServer {
public:
    static const int MaxActiveRequests = 64;
    // Requests one kept-alive connection serves before its answer closes it.
    static const int MaxRequestsPerConnection = 1000;

    enum Outcome {
        Closed, // the caller closes the connection
        KeptAlive, // the peer may send another request: unread() holds its start
    };

    // sessions runs the protocol on the connection for a "PyxP" request (null: such a
    // request is answered like any unknown method). Neither is owned. requestsBefore:
    // the requests the connection has had answered already (kept alive).
    HTTPServer(Socket& socket, int connection, ProtocolSessionFactory* sessions,
        const RequestLimits& limits = RequestLimits(), int requestsBefore = 0);

    // Serves the request of the connection, and those that follow it already sent.
    Outcome run();
    // Whether the connection can wait for a next request (true unless said); without,
    // an HTTP/1.1 answer says "Connection: close".
    void allowKeepAlive(bool allowed) { keepAliveAllowed_ = allowed; }
    // After KeptAlive: what the peer sent of its next request so far.
    std::string& unread() { return unread_; }
    // The requests answered on the connection, those before this server's included.
    int requestsServed() const { return requests_; }

    // Serves the file or page path (below the HTTP directory) for request.
    void serve(HTTPRequest& request, std::string path, const PageOptions& options = PageOptions());

    // The requests being read or served right now (a snapshot).
    static int activeRequests() { return active_.load(); }

private:
    void runRequest(HTTPRequest& request);
    void serveGet(HTTPRequest& request);
    void servePost(HTTPRequest& request);
    void serveWriterForm(HTTPRequest& request);
    void serveStatusJSON(HTTPRequest& request);
    void switchToProtocol();
    // A canned or finished response: sent (the header alone for HEAD) and logged.
    void answer(HTTPRequest* request, HTTPResponse& response);
    // The generated parts of the status, about and configuration pages.
    void pageParts(const AcceptLanguage& languages, const std::string& dir, const std::string& path,
        std::string& text, const PageOptions& options);

    Socket& socket_;
    int connection_;
    ProtocolSessionFactory* sessions_;
    RequestLimits limits_;
    int requests_;
    bool keepAliveAllowed_ = true;
    bool keepAlive_ = false; // the last answer keeps the connection
    std::string unread_;

    static std::atomic<int> active_;
};
