// The JSON API under "/api/": browser sessions, projects and their files, jobs.
//
// Every call is JSON in and out ("Content-Type: application/json"); a failure is
// {"error": TEXT} with its status (400 bad input, 401 not logged in, 403 not yours or
// a bad CSRF token or origin, 404 no such thing, 409 a state that does not allow it,
// 413 over a limit, 503 the server cannot do it now). The work itself is done by a
// protocol session of the browser session (ProtocolBridge): the project, upload and
// option commands run with the protocol's own rules and messages, which the API hands
// on as its errors. The jobs are read and cancelled through the job registry.
//
// A request that changes something needs the browser session's CSRF token in the
// header "X-Pyx-CSRF" (but "login" and "session", which make a session) and, when it
// sends an "Origin", this server's own origin.
#pragma once

#include <set>
#include <string>

class HTTPRequest;
class HTTPResponse;

class JSONAPI {
public:
    // The largest JSON body.
    static const int MaxJSONBytes = 64 * 1024;
    // An upload that sends no byte for this long is given up.
    static const int UploadSilenceMillis = 30000;
    // The most bytes of an upload handed to the protocol session at a time.
    static const int UploadPieceBytes = 1 << 20;
    // The header names of the API.
    static const char* const CSRFHeader; // "X-Pyx-CSRF"

    // True for a request path the API serves.
    static bool isAPIPath(const std::string& uri);

    // The numbers of the jobs the browser session of request's cookie may see: those
    // it started, and those of its account; none without a session.
    static std::set<int> jobsOfViewer(const HTTPRequest& request);

    // Serves request (its body not read yet) from peer (a dotted address) into
    // response, which the caller sends. Never throws for what a client sent; a body
    // that breaks off is answered as such.
    static void serve(HTTPRequest& request, const std::string& peer, HTTPResponse& response);
};
