// The web server of one connection: reads its one request, routes it, and answers
// with a file or page of the HTTP directory, a generated page, or a canned response.
//
// HTTPServer::run is called on the connection's thread once the peer has spoken. A
// request that is malformed or beyond the request bounds throws (the connection
// thread logs it and closes the connection without an answer). At most
// MaxActiveRequests requests are read and served at once: a connection beyond that
// is closed unanswered and logged. Pages are HTML and ".jnlp" files read in the
// reader's language with their markers filled in (Templates); the status and about
// pages get their generated parts; "/status.json" is the status for programs,
// "/metrics" the figures for Prometheus (MetricsPage); the paths under "/api/" are the
// JSON API (JSONAPI), also for PUT and DELETE.
// Every response is followed by its access log line.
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
};

class HTTPServer {
public:
    static const int MaxActiveRequests = 64;

    // sessions runs the protocol on the connection for a "PyxP" request (null: such a
    // request is answered like any unknown method). Neither is owned.
    HTTPServer(Socket& socket, int connection, ProtocolSessionFactory* sessions,
        const RequestLimits& limits = RequestLimits());

    // Serves the one request of the connection, then returns; the caller closes it.
    void run();

    // Serves the file or page path (below the HTTP directory) for request.
    void serve(HTTPRequest& request, std::string path, const PageOptions& options = PageOptions());

    // The requests being read or served right now (a snapshot).
    static int activeRequests() { return active_.load(); }

private:
    void runRequest(HTTPRequest& request);
    void serveGet(HTTPRequest& request);
    void servePost(HTTPRequest& request);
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

    static std::atomic<int> active_;
};
